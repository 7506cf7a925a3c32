#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "library/geometry/PatchBudget.h"
#include "library/geometry/Surface_Patch.h"
#include "library/math/Math.h"
#include "support/TestServices.h"

namespace {

class Surface_PatchTest : public koServicesTest {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

// A patch whose control grid is set point by point.
class koGridPatch : public koSurface_Patch {
public:
    koGridPatch(int w, int h, const std::function<koVec3(int, int)>& at) : koSurface_Patch(w, h) {
        SetSize(w, h);
        for (int j = 0; j < h; j++) {
            for (int i = 0; i < w; i++) {
                koDrawVert& v = verts[j * w + i];
                memset(static_cast<void*>(&v), 0, sizeof(v));
                v.position = at(i, j);
                v.texCoord.Set((float)i, (float)j);
            }
        }
    }
    const koVec3& P(int i, int j) const { return verts[j * width + i].position; }
    const koVec3& N(int i, int j) const { return verts[j * width + i].normal; }
    int MaxWidth() const { return maxWidth; }
};

// Columns 0 5 10 in x, rows 0 4 8 in y, the middle column raised by h: the
// surface is z = 2h u (1 - u) with u = x / 10.
koGridPatch Arch(float h) {
    return koGridPatch(3, 3, [h](int i, int j) { return koVec3(5.0f * i, 4.0f * j, i == 1 ? h : 0.0f); });
}

TEST_F(Surface_PatchTest, FlatGridSharesOneNormalAndCollapsesToTwoTriangles) {
    koGridPatch p(3, 3, [](int i, int j) { return koVec3(2.0f * i, 0.0f, 3.0f * j); });
    p.GenerateNormals();
    koVec3 expect = (p.P(2, 0) - p.P(0, 0)).Cross(p.P(2, 2) - p.P(0, 0));
    expect.Normalize();
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(p.N(i, j), expect);
        }
    }
    p.Subdivide(1.0f, 1.0f, 0.0f, true);
    EXPECT_EQ(p.GetWidth(), 2);
    EXPECT_EQ(p.GetHeight(), 2);
    EXPECT_EQ(p.GetNumVertices(), 4);
    ASSERT_EQ(p.GetNumIndexes(), 6);
    const int expectIndexes[6] = {0, 3, 1, 0, 2, 3};
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(p.GetIndexes()[k], expectIndexes[k]);
    }
}

TEST_F(Surface_PatchTest, SubdivideSplitsOnlyBeyondTheBounds) {
    struct Case {
        float error, length;
        bool split;
    };
    // The raised middle point lies 4 from the midpoint of its neighbours'
    // average: an error of exactly 4 does not split; spans of length about 9.4
    // split under a length bound of 5, and a bound of 0 disables the test.
    const Case cases[] = {
        {4.0f, 0.0f, false}, {3.99f, 0.0f, true}, {100.0f, 5.0f, true}, {100.0f, -1.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        koGridPatch p = Arch(8.0f);
        p.Subdivide(c.error, 100.0f, c.length, false);
        EXPECT_EQ(p.GetWidth() > 3, c.split);
        EXPECT_EQ(p.GetHeight(), 2);  // the rows are straight
        EXPECT_EQ(p.GetNumIndexes(), (p.GetWidth() - 1) * (p.GetHeight() - 1) * 6);
        EXPECT_EQ(p.GetNumVertices(), p.GetWidth() * p.GetHeight());
    }
}

// A control point far out splits until the grid holds as many vertices as
// the map's curved surfaces may use together, and no further; nothing is said
// here (the map's own bound decides whether the patch is kept).
TEST_F(Surface_PatchTest, AControlPointFarOutStopsAtTheMapsPatchBound) {
    const float far[] = {1e6f, 1e9f, 1e30f};
    for (float h : far) {
        SCOPED_TRACE(h);
        // Curved both ways, so both passes want to split without end.
        koGridPatch p(3, 3,
                      [h](int i, int j) { return koVec3(5.0f * i, 4.0f * j, i == 1 && j == 1 ? h : 0.0f); });
        p.Subdivide(4.0f, 4.0f, -1.0f, true);
        EXPECT_LE(p.GetNumVertices(), koPatchBudget::MAX_MAP_PATCH_TRIS / 2);
        EXPECT_EQ(p.GetNumVertices(), p.GetWidth() * p.GetHeight());
        EXPECT_EQ(p.GetNumIndexes(), (p.GetWidth() - 1) * (p.GetHeight() - 1) * 6);
    }
    EXPECT_TRUE(services.common.warnings.empty());
}

// Below that bound a patch is cut as finely as its error asks, however long
// one direction or large the whole grid: every sub-patch's middle row and
// column are raised 256, so each is cut into 8 spans both ways.
TEST_F(Surface_PatchTest, LargeCurvedPatchesSubdivideInFull) {
    const struct {
        int width, height;
        int subdividedWidth, subdividedHeight;
    } cases[] = {
        {1023, 3, 511 * 16 + 1, 17},  // a long curved strip
        {33, 33, 257, 257},           // a curved grid of 66,049 vertices
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        koGridPatch p(c.width, c.height, [](int i, int j) {
            return koVec3(64.0f * i, 64.0f * j, (i % 2 ? 256.0f : 0.0f) + (j % 2 ? 256.0f : 0.0f));
        });
        p.Subdivide(4.0f, 4.0f, -1.0f, false);
        EXPECT_EQ(p.GetWidth(), c.subdividedWidth);
        EXPECT_EQ(p.GetHeight(), c.subdividedHeight);
    }
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(Surface_PatchTest, SubdividedVerticesLieOnTheSurface) {
    koGridPatch p = Arch(8.0f);
    p.Subdivide(0.1f, 0.1f, 0.0f, true);
    // Split spans are put on the curve; columns that end up in line are dropped again.
    ASSERT_GE(p.GetWidth(), 5);
    float lastX = -1.0f;
    for (int i = 0; i < p.GetWidth(); i++) {
        const koVec3& v = p.P(i, 0);
        const float u = v.x / 10.0f;
        EXPECT_NEAR(v.z, 16.0f * u * (1.0f - u), 1e-4f) << i;
        EXPECT_GT(v.x, lastX);
        lastX = v.x;
        EXPECT_NEAR(p.N(i, 0).Length(), 1.0f, 1e-4f);
        // The texture coordinate follows the same quadratic in u (linear here).
        EXPECT_NEAR(p.GetVertices()[i].texCoord.x, 2.0f * u, 1e-4f);
    }
    EXPECT_TRUE(p.IsConnected());
}

TEST_F(Surface_PatchTest, ExplicitSubdivisionSizes) {
    koGridPatch a = Arch(8.0f);
    a.SubdivideExplicit(1, 1, false);
    EXPECT_EQ(a.GetWidth(), 2);
    EXPECT_EQ(a.GetHeight(), 2);
    EXPECT_EQ(a.P(1, 1), koVec3(10, 8, 0));

    koGridPatch b(5, 3, [](int i, int j) { return koVec3((float)i, (float)j, (float)(i * j % 3)); });
    b.SubdivideExplicit(4, 2, true);
    EXPECT_EQ(b.GetWidth(), 9);
    EXPECT_EQ(b.GetHeight(), 3);
    EXPECT_EQ(b.MaxWidth(), 9);
    EXPECT_EQ(b.GetNumIndexes(), 8 * 2 * 6);
    EXPECT_EQ(b.P(8, 2), koVec3(4, 2, 2));  // corners stay control points
    EXPECT_EQ(b.P(4, 0), koVec3(2, 0, 0));  // the shared border of the sub-patches

    // Linear removal keeps the arch's curve columns and drops the straight rows' middle.
    koGridPatch c = Arch(8.0f);
    c.SubdivideExplicit(4, 4, false, true);
    EXPECT_EQ(c.GetWidth(), 5);
    EXPECT_EQ(c.GetHeight(), 2);
    const float u = c.P(1, 0).x / 10.0f;
    EXPECT_NEAR(c.P(1, 0).z, 16.0f * u * (1.0f - u), 1e-4f);

    // A count of 0 would divide by zero; it takes one step.
    koGridPatch d = Arch(8.0f);
    d.SubdivideExplicit(0, 0, false);
    EXPECT_EQ(d.GetWidth(), 2);
    EXPECT_EQ(d.P(1, 0), koVec3(10, 0, 0));
}

TEST_F(Surface_PatchTest, NormalsSmoothAcrossAWrappedSeam) {
    // A ring of 9 columns whose last column is the first again.
    auto ring = [](int i, int j) {
        const float a = i * koMath::TWO_PI / 8.0f;
        return koVec3(10.0f * std::cos(a), 10.0f * std::sin(a), 5.0f * j);
    };
    koGridPatch p(9, 3, ring);
    p.GenerateNormals();
    for (int j = 0; j < 3; j++) {
        EXPECT_NEAR(std::fabs(p.N(0, j).x), 1.0f, 1e-4f) << j;
        EXPECT_NEAR(p.N(0, j).y, 0.0f, 1e-4f);
        EXPECT_NEAR(p.N(0, j).x, p.N(8, j).x, 1e-5f);
        EXPECT_NEAR(p.N(0, j).y, p.N(8, j).y, 1e-5f);
    }
    // Opened by a unit, the seam is no longer smoothed.
    koGridPatch q(9, 3, [&](int i, int j) { return i == 8 ? ring(i, j) + koVec3(0, 1.5f, 0) : ring(i, j); });
    q.GenerateNormals();
    EXPECT_GT(std::fabs(q.N(0, 1).y), 0.1f);
}

TEST_F(Surface_PatchTest, ExpandResizeCollapseKeepTheGrid) {
    koGridPatch p(3, 5, [](int i, int j) { return koVec3((float)i, (float)j, (float)(i * 10 + j)); });
    p.Expand();
    p.ResizeExpanded(7, 7);
    p.Collapse();
    EXPECT_EQ(p.GetWidth(), 3);
    EXPECT_EQ(p.GetNumVertices(), 15);
    for (int j = 0; j < 5; j++) {
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(p.P(i, j).z, (float)(i * 10 + j));
        }
    }
}

TEST_F(Surface_PatchTest, MisuseIsFatal) {
    struct Case {
        std::function<void(koSurface_Patch&)> call;
        const char* message;
    };
    const Case cases[] = {
        {[](koSurface_Patch& p) { p.SetSize(0, 3); }, "koSurface_Patch::SetSize: invalid patchWidth"},
        {[](koSurface_Patch& p) { p.SetSize(3, 4); }, "koSurface_Patch::SetSize: invalid patchHeight"},
        {[](koSurface_Patch& p) { p.Collapse(); }, "koSurface_Patch::Collapse: patch not expanded"},
        {[](koSurface_Patch& p) {
             p.Expand();
             p.Expand();
         },
         "koSurface_Patch::Expand: patch alread expanded"},
    };
    for (const Case& c : cases) {
        koSurface_Patch p(3, 3);
        p.SetSize(3, 3);
        EXPECT_THROW(c.call(p), koTestFatalError);
        ASSERT_FALSE(services.common.fatals.empty());
        EXPECT_EQ(services.common.fatals.back(), c.message);
    }
}

}  // namespace
