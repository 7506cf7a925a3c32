// Stencil shadow volumes.
#include "renderer/Interaction.h"

// Element [r][c] is -P[c] lv[r], plus P . lv on the diagonal, so a point
// times the rows, divided by the fourth result, lies on the plane where the
// ray from the origin through it meets the plane.
void R_LightProjectionMatrix(const koVec3& origin, const koPlane& rearPlane, koVec4 mat[4]) {
    const koVec4 lv(origin.x, origin.y, origin.z, 1.0f);
    const koVec4 plane(rearPlane[0], rearPlane[1], rearPlane[2], rearPlane[3]);
    const float lg = plane * lv;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            mat[r][c] = -plane[c] * lv[r];
        }
        mat[r][r] += lg;
    }
}
