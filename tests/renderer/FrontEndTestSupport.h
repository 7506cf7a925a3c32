#ifndef TW_TESTS_RENDERER_FRONTENDTESTSUPPORT_H
#define TW_TESTS_RENDERER_FRONTENDTESTSUPPORT_H

// Hand-made front-end records for tests that run one view step at a time:
// a point light's box planes and a current view looking down +x; and small
// map files for tests that load a world.

#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "renderer/RenderLight.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/FrontEndLocal.h"

// One empty area.
inline constexpr const char* oneAreaProc =
    "PROC \"4\" 0\n"
    "model { \"_area0\" 0 }\n"
    "interAreaPortals { 1 0 }\n"
    "nodes { 1 ( 0 0 1 100000 ) -1 -1 }\n";

// Room A is x < 100, room B x > 100; the portal spans y and z 20 to 80.
inline constexpr const char* twoRoomsProc =
    "PROC \"4\"\n\n1105723392\n\n"
    "model { \"_area0\" 1\n"
    "{ \"textures/a\" 3 3 ( 10 10 10 0 0 0 0 1 ) ( 90 10 10 1 0 0 0 1 ) ( 10 90 10 0 1 0 0 1 ) 0 1 2 }\n}\n"
    "model { \"_area1\" 1\n"
    "{ \"textures/b\" 3 3 ( 110 10 50 0 0 0 0 1 ) ( 190 10 50 1 0 0 0 1 ) ( 110 90 50 0 1 0 0 1 ) 0 1 2 "
    "}\n}\n"
    "interAreaPortals { 2 1\n"
    "4 0 1 ( 100 20 20 ) ( 100 80 20 ) ( 100 80 80 ) ( 100 20 80 )\n"
    "}\n"
    "nodes { 1\n"
    "( 1 0 0 -100 ) -2 -1\n"
    "}\n";

// A point light whose volume is the box of the radius around the origin,
// its six planes facing out.
inline void SetBoxLight(koRenderLightLocal* light, const koVec3& origin, float radius) {
    light->parms.pointLight = true;
    light->parms.origin = origin;
    light->parms.axis.Identity();
    light->parms.lightRadius.Set(radius, radius, radius);
    light->worldLightOrigin = origin;
    light->derivedLightOrigin = origin;
    for (int i = 0; i < 3; i++) {
        light->frustum[i * 2].Zero();
        light->frustum[i * 2][i] = 1.0f;
        light->frustum[i * 2][3] = -(origin[i] + radius);
        light->frustum[i * 2 + 1].Zero();
        light->frustum[i * 2 + 1][i] = -1.0f;
        light->frustum[i * 2 + 1][3] = origin[i] - radius;
    }
}

// A new current view of the world from the origin looking down +x, 90
// degrees wide, 640 x 480, in frame memory.
inline viewDef_s* MakeTestView(koRenderWorldLocal* world, const koVec3& origin, int viewId = 0,
                               bool subview = false) {
    viewDef_s* view = static_cast<viewDef_s*>(R_ClearedFrameAlloc(sizeof(viewDef_s)));
    new (&view->viewFrustum) koFrustum();
    view->renderView.viewId = viewId;
    view->renderView.width = 640;
    view->renderView.height = 480;
    view->renderView.fovX = view->renderView.fovY = 90.0f;
    view->renderView.viewOrigin = origin;
    view->renderView.viewAxis.Identity();
    view->isSubview = subview;
    view->renderWorld = world;
    view->viewport = koScreenRect{0, 0, 639, 479, 0.0f, 1.0f};
    view->scissor = view->viewport;
    tr.viewNumber++;
    tr.viewDef = view;
    R_SetViewMatrix(view);
    const koMat3& axis = view->renderView.viewAxis;
    const float s = std::sqrt(0.5f);
    view->frustumPlanes[0].Normal() = -(s * axis[0] + s * axis[1]);
    view->frustumPlanes[1].Normal() = -(s * axis[0] - s * axis[1]);
    view->frustumPlanes[2].Normal() = -(s * axis[0] + s * axis[2]);
    view->frustumPlanes[3].Normal() = -(s * axis[0] - s * axis[2]);
    view->frustumPlanes[4].Normal() = -axis[0];
    for (int i = 0; i < 5; i++) {
        view->frustumPlanes[i][3] = -(view->frustumPlanes[i].Normal() * origin);
    }
    view->viewFrustum.SetOrigin(origin);
    view->viewFrustum.SetAxis(axis);
    view->viewFrustum.SetSize(3.0f, 262144.0f, 262144.0f, 262144.0f);
    R_SetupProjection(view);
    return view;
}

// The eight corners of a box and its twelve triangles, each facing out of
// the box with the renderer's front-face winding (clockwise seen from the
// front), sides first and the two z faces last.
inline void BoxTriangles(const koVec3& mins, const koVec3& maxs, std::vector<koVec3>& corners,
                         std::vector<int>& indexes) {
    corners.clear();
    indexes.clear();
    for (int i = 0; i < 8; i++) {
        corners.emplace_back(i & 1 ? maxs.x : mins.x, i & 2 ? maxs.y : mins.y, i & 4 ? maxs.z : mins.z);
    }
    for (int axis = 0; axis < 3; axis++) {
        const int u = 1 << ((axis + 1) % 3);
        const int v = 1 << ((axis + 2) % 3);
        for (int side = 0; side < 2; side++) {
            const int base = side ? 1 << axis : 0;
            const int quad[4] = {base, base | u, base | u | v, base | v};
            koVec3 outward(0, 0, 0);
            outward[axis] = side ? 1.0f : -1.0f;
            for (int t = 0; t < 2; t++) {
                int a = quad[0], b = quad[1 + t], c = quad[2 + t];
                const koVec3 n = (corners[c] - corners[a]).Cross(corners[b] - corners[a]);
                if (n * outward < 0.0f) {
                    std::swap(b, c);
                }
                indexes.push_back(a);
                indexes.push_back(b);
                indexes.push_back(c);
            }
        }
    }
}

#endif
