#include "renderer/RenderWorld.h"

#include "library/geometry/Bounds.h"
#include "library/geometry/Box.h"
#include "library/math/Matrix.h"

void koRenderWorld::DebugBounds(const koVec4& color, const koBounds& bounds, const koVec3& origin,
                                const int lifetime, const bool) {
    DebugBox(color, koBox(origin + bounds.GetCenter(), (bounds[1] - bounds[0]) * 0.5f, mat3_identity),
             lifetime);
}
