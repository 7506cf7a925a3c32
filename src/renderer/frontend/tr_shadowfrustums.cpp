// The volumes a light's shadows are generated in: the light frustum itself
// for a projected light, and for a point light one pyramid per box face that
// faces away from the point shadows are cast from.

#include <cmath>

#include "renderer/RenderLight.h"
#include "renderer/frontend/FrontEndLocal.h"

namespace {

// The corners of each box face in order around it; corner i takes the plus
// sign of radius x, y and z where bit 0, 1 and 2 of i are set.
const int faceCorners[6][4] = {
    {7, 5, 1, 3},  // positive x
    {4, 6, 2, 0},  // negative x
    {6, 7, 3, 2},  // positive y
    {5, 4, 0, 1},  // negative y
    {6, 4, 5, 7},  // positive z
    {3, 1, 0, 2},  // negative z
};

// For edge e of a face (corner e to corner e + 1), a corner of the face
// across that edge that is not on it.
const int faceEdgeAdjacent[6][4] = {
    {4, 4, 2, 2},  // positive x
    {7, 7, 1, 1},  // negative x
    {5, 5, 0, 0},  // positive y
    {6, 6, 3, 3},  // negative y
    {0, 0, 3, 3},  // positive z
    {5, 5, 6, 6},  // negative z
};

}  // namespace

void R_MakeShadowFrustums(koRenderLightLocal* light) {
    if (!light->parms.pointLight) {
        lightShadowFrustum_t& frust = light->shadowFrustums[0];
        frust.planeCount = 6;
        for (int i = 0; i < 6; i++) {
            frust.planes[i] = -light->frustum[i];
        }
        frust.addClipEdgeQuads = true;
        light->shadowFrustumCount = 1;
        return;
    }

    const koVec3 radius = R_LightBoxRadius(light->parms.lightRadius);
    const koVec3& centre = light->parms.lightCenter;
    const bool centreOutside =
        std::fabs(centre.x) > radius.x || std::fabs(centre.y) > radius.y || std::fabs(centre.z) > radius.z;

    const koMat3& axis = light->parms.axis;
    koVec3 corners[8];
    for (int i = 0; i < 8; i++) {
        const float sx = (i & 1) ? radius.x : -radius.x;
        const float sy = (i & 2) ? radius.y : -radius.y;
        const float sz = (i & 4) ? radius.z : -radius.z;
        corners[i] = light->parms.origin + axis[0] * sx + axis[1] * sy + axis[2] * sz;
    }

    const koVec3& lightOrigin = light->worldLightOrigin;
    light->shadowFrustumCount = 0;
    for (int f = 0; f < 6; f++) {
        const int* face = faceCorners[f];
        koPlane back;
        back.Zero();
        back.FromPoints(corners[face[0]], corners[face[1]], corners[face[2]]);
        if (back.Distance(lightOrigin) < 0.0f) {
            continue;
        }
        lightShadowFrustum_t& frust = light->shadowFrustums[light->shadowFrustumCount];
        frust.planeCount = 6;
        frust.planes[4] = back;
        frust.planes[5] = back;
        for (int e = 0; e < 4; e++) {
            const koVec3& q1 = corners[face[e]];
            const koVec3& q2 = corners[face[(e + 1) & 3]];
            const koVec3& adjacent = corners[faceEdgeAdjacent[f][e]];
            koPlane& side = frust.planes[e];
            // an origin on the line of the edge spans no plane with it: the
            // neighbouring face's plane closes the frustum there instead
            if (!side.FromPoints(q2, q1, lightOrigin)) {
                side.FromPoints(q2, q1, adjacent);
            }
            if (centreOutside) {
                koPlane across;
                if (across.FromPoints(q2, q1, adjacent) && across.Distance(lightOrigin) < 0.0f) {
                    side = across;
                }
                frust.addClipEdgeQuads = true;
            }
        }
        light->shadowFrustumCount++;
    }
}
