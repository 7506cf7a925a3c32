#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "library/geometry/MapFile.h"
#include "library/geometry/PatchBudget.h"
#include "library/math/Math.h"
#include "support/TestServices.h"

namespace {

class PatchBudgetTest : public koServicesTest {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

// A width x height grid over 1024 x 1024 units, raised by `bend` in the
// middle along both directions; explicit when horz or vert is positive.
class koTestPatch : public koMapPatch {
public:
    koTestPatch(int w, int h, float bend, int horz = 0, int vert = 0) : koMapPatch(w, h) {
        SetSize(w, h);
        for (int j = 0; j < h; j++) {
            for (int i = 0; i < w; i++) {
                koDrawVert& v = verts[j * w + i];
                memset(static_cast<void*>(&v), 0, sizeof(v));
                const float u = w > 1 ? float(i) / float(w - 1) : 0.0f;
                const float t = h > 1 ? float(j) / float(h - 1) : 0.0f;
                v.position.Set(1024.0f * u, 1024.0f * t, bend * 4.0f * (u * (1 - u) + t * (1 - t)));
                v.texCoord.Set(u, t);
            }
        }
        horizontalSubdivisions = horz;
        verticalSubdivisions = vert;
        explicitSubdivisions = horz > 0 || vert > 0;
    }
    void Set(int i, int j, const koVec3& position) { verts[j * width + i].position = position; }
};

// Bent over the whole world: the adaptive subdivision stops at its cap of
// vertices, some 130,000 triangles.
koTestPatch WorldSpanning() {
    koTestPatch p(3, 3, 0.0f);
    const float c = 131000.0f;
    const float corners[3] = {-c, 0.0f, c};
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) {
            const float z = (i == 1 && j == 1) ? 130000.0f : ((i == 1 || j == 1) ? 0.0f : -c);
            p.Set(i, j, koVec3(corners[i], corners[j], z));
        }
    }
    return p;
}

int Triangles(const koSurface_Patch& s) {
    return s.GetNumIndexes() / 3;
}

const int64_t MAX_TRIS = koPatchBudget::MAX_MAP_PATCH_TRIS;

// Explicit patches are charged what their counts give; the one that does
// not fit has its counts cut until it fits, and those after it are left out
// untouched, however small.
TEST_F(PatchBudgetTest, ExplicitPatchesAreCutToFitAndThoseAfterAreLeftOut) {
    struct step_t {
        int width, height, horz, vert;
        koPatchBudget::result_t result;
        int horzOut, vertOut;
        int64_t usedAfter;
    };
    const int64_t small = 2 * 8 * 8;
    // Two thirds of the budget, then a patch of four sub-patches that needs
    // the whole of it: cut so that it fits the third left.
    const int64_t twoThirds = 2 * 2 * 2 * 256 * 170;
    const std::vector<std::vector<step_t>> sequences = {
        {{3, 3, 8, 8, koPatchBudget::KEPT, 8, 8, small},
         {3, 3, 1024, 1024, koPatchBudget::REDUCED, 512, 511, small + 2 * 512 * 511},
         {3, 3, 1, 1, koPatchBudget::SPENT, 0, 0, small + 2 * 512 * 511}},
        {{3, 3, 1024, 1024, koPatchBudget::REDUCED, 512, 512, MAX_TRIS},
         {3, 3, 1, 1, koPatchBudget::SPENT, 0, 0, MAX_TRIS}},
        {{5, 5, 256, 170, koPatchBudget::KEPT, 256, 170, twoThirds},
         {5, 5, 256, 256, koPatchBudget::REDUCED, 148, 148, twoThirds + 8 * 148 * 148}},
        // a grid whose least tessellation, one step per sub-patch, is more
        // than is left: left out whole
        {{5, 5, 255, 257, koPatchBudget::KEPT, 255, 257, MAX_TRIS - 8},
         {7, 7, 1, 1, koPatchBudget::LEFT_OUT, 0, 0, MAX_TRIS - 8}},
        // counts of 0 are one step
        {{3, 3, 0, 0, koPatchBudget::KEPT, 1, 1, 2}},
        // counts no map file holds, in one direction only: cut in one step
        {{3, 3, 1 << 30, 1, koPatchBudget::REDUCED, int(MAX_TRIS / 2), 1, MAX_TRIS}},
    };
    for (size_t s = 0; s < sequences.size(); s++) {
        SCOPED_TRACE(s);
        koPatchBudget budget;
        for (size_t k = 0; k < sequences[s].size(); k++) {
            SCOPED_TRACE(k);
            const step_t& step = sequences[s][k];
            koTestPatch patch(step.width, step.height, 64.0f, step.horz, step.vert);
            patch.explicitSubdivisions = true;
            koSurface_Patch surface(patch);
            int horz = 0;
            int vert = 0;
            EXPECT_EQ(budget.Tessellate(patch, surface, 4.0f, false, false, &horz, &vert), step.result);
            EXPECT_EQ(budget.Used(), step.usedAfter);
            EXPECT_LE(budget.Used(), MAX_TRIS);
            if (step.result == koPatchBudget::KEPT || step.result == koPatchBudget::REDUCED) {
                EXPECT_EQ(horz, step.horzOut);
                EXPECT_EQ(vert, step.vertOut);
                EXPECT_EQ(Triangles(surface),
                          koPatchBudget::ExplicitTriangles(step.width, step.height, horz, vert));
            } else {
                // left as the control grid
                EXPECT_EQ(surface.GetWidth(), step.width);
                EXPECT_EQ(surface.GetHeight(), step.height);
            }
        }
    }
}

// Adaptive patches are charged the triangles they make; the first that
// does not fit is left out, and so is everything after it.
TEST_F(PatchBudgetTest, AdaptivePatchesPastTheBoundAreLeftOut) {
    koPatchBudget budget;
    const koTestPatch bent = WorldSpanning();
    int64_t expected = 0;
    int kept = 0;
    koPatchBudget::result_t result = koPatchBudget::KEPT;
    for (; kept < 100; kept++) {
        koSurface_Patch surface(bent);
        result = budget.Tessellate(bent, surface, 4.0f, true, false);
        if (result != koPatchBudget::KEPT) {
            break;
        }
        EXPECT_GT(Triangles(surface), 100000);
        expected += Triangles(surface);
        EXPECT_EQ(budget.Used(), expected);
    }
    EXPECT_EQ(result, koPatchBudget::LEFT_OUT);
    EXPECT_EQ(kept, int(MAX_TRIS / (expected / kept)));
    koTestPatch small(3, 3, 8.0f);
    koSurface_Patch surface(small);
    EXPECT_EQ(budget.Tessellate(small, surface, 4.0f, true, false), koPatchBudget::SPENT);
    EXPECT_EQ(surface.GetNumIndexes(), 0);
    EXPECT_EQ(budget.Used(), expected);

    // a new map starts afresh
    budget.Reset();
    EXPECT_EQ(budget.Tessellate(small, surface, 4.0f, true, false), koPatchBudget::KEPT);
    EXPECT_EQ(budget.Used(), Triangles(surface));
}

// Removing linear rows and columns leaves fewer triangles than the counts
// give; the charge is the same, so the compiler and the collision models
// take the same decision for every explicit patch.
TEST_F(PatchBudgetTest, ExplicitChargeDoesNotDependOnLinearRemoval) {
    koTestPatch flat(3, 3, 0.0f, 64, 64);
    for (const bool removeLinear : {false, true}) {
        SCOPED_TRACE(removeLinear);
        koPatchBudget budget;
        koSurface_Patch surface(flat);
        EXPECT_EQ(budget.Tessellate(flat, surface, 24.0f, false, removeLinear), koPatchBudget::KEPT);
        EXPECT_EQ(budget.Used(), 2 * 64 * 64);
        EXPECT_EQ(Triangles(surface), removeLinear ? 2 : 2 * 64 * 64);
    }
}

}  // namespace
