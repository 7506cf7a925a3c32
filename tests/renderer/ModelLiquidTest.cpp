/*
 * Loads liquid models from parameter text held in the fixture's file system and checks the grid
 * they build, the values they refuse and the water simulation. Parsing turns the text into a
 * vertex grid, step and drop timings and a random seed, or into the default model plus one
 * warning. InstantiateDynamicModel then brings the simulation up to the view's time and returns a
 * new model that the caller must free. Other tests call Update, WaterDrop and IntersectBounds
 * directly and read the heights from a page, a row-by-row array with one float per vertex.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "renderer/RenderSystemFixture.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/Model_liquid.h"

namespace {

class ModelLiquidTest : public koRenderSystemTest {
protected:
    // Does not check that the load worked, so tests can load bad text as well. The vector owns the
    // model; the returned pointer stays good when later loads grow the vector, and ends at
    // TearDown.
    koRenderModelLiquid* Load(const std::string& text, const char* file = "models/water.liquid") {
        fs.Put(file, text);
        models.emplace_back(new koRenderModelLiquid);
        models.back()->InitFromFile(file);
        return models.back().get();
    }
    void TearDown() override {
        // The models go first, while the fixture they were loaded under is still up.
        models.clear();
        koRenderSystemTest::TearDown();
    }
    std::vector<std::unique_ptr<koRenderModelLiquid>> models;
};

TEST_F(ModelLiquidTest, GridFromTheFile) {
    koRenderModelLiquid* m = Load(
        "size_x 100 size_y 50 verts_x 11 VERTS_Y 6.9 drop_delay 0.25 update_rate 20 "
        "shader textures/a liquid_type 3 seed 7");
    // Keys match in either case, and 6.9 verts are cut to 6. The spacing is size / (verts - 1):
    // 100 / 10 and 50 / 5, both 10. Times are kept in milliseconds, so 0.25 becomes 250 and a rate
    // of 20 becomes 1000 / 20 = 50. The file counts liquid types from 1, the field from 0.
    ASSERT_FALSE(m->IsDefaultModel());
    EXPECT_EQ(m->vertsX, 11);
    EXPECT_EQ(m->vertsY, 6);
    EXPECT_FLOAT_EQ(m->scaleX, 10.0f);
    EXPECT_FLOAT_EQ(m->scaleY, 10.0f);
    EXPECT_EQ(m->dropDelay, 250.0f);
    EXPECT_EQ(m->updateTics, 50);
    EXPECT_EQ(m->liquidType, 2);
    EXPECT_EQ(m->shader, Material("textures/a"));
    EXPECT_EQ(m->randomState, 7u);
    EXPECT_EQ(m->Bounds(nullptr)[1], koVec3(100, 50, 40));
    EXPECT_EQ(m->Bounds(nullptr)[0], koVec3(0, 0, -40));

    viewDef_s view{};
    view.renderView.time = 0;
    std::unique_ptr<koRenderModel> snap(m->InstantiateDynamicModel(nullptr, &view, nullptr));
    ASSERT_NE(snap, nullptr);
    const srfTriangles_s* tri = snap->Surface(0)->geometry;
    EXPECT_TRUE(tri->usesDeformInfo);
    // Two triangles, six indexes, for each of the 10 * 5 cells between the 11 * 6 vertices.
    EXPECT_EQ(tri->numIndexes, 6 * 10 * 5);
    EXPECT_GE(tri->numVerts, 66);
    // Rows are 11 vertices long, so vertex 12 is column 1 of row 1, one spacing along both axes.
    EXPECT_EQ(tri->verts[12].position, koVec3(10, 10, 0));
    EXPECT_EQ(tri->indexes[0], 1);
    EXPECT_EQ(tri->indexes[2], 11);
    EXPECT_EQ(snap->Surface(0)->shader, Material("textures/a"));

    // a reload of a shorter file starts from the defaults again
    snap.reset();
    fs.Put("models/water.liquid", "seed 3");
    m->InitFromFile("models/water.liquid");
    EXPECT_EQ(m->vertsX, 32);
    // The default rate shows as 1000 / 30 cut to 33 ms, the step the later tests count with.
    EXPECT_EQ(m->updateTics, 33);
    EXPECT_EQ(m->liquidType, 0);
    EXPECT_FALSE(m->IsDefaultModel());
}

TEST_F(ModelLiquidTest, BadParametersMakeTheDefaultModel) {
    const struct {
        const char* text;
        const char* warning;
    } cases[] = {
        {"liquid_type 0", "Invalid liquid_type.  Using default model."},
        {"liquid_type 4", "Invalid liquid_type.  Using default model."},
        {"verts_x 1", "Invalid # of verts.  Using default model."},
        {"update_rate 0", "Invalid update_rate.  Must be between 0 and 60.  Using default model."},
        {"update_rate 61", "Invalid update_rate.  Must be between 0 and 60.  Using default model."},
        {"wobble 3", "Unknown parameter 'wobble'.  Using default model."},
        // a grid too large to hold is an invalid count too
        {"verts_x 1000 verts_y 1000", "Invalid # of verts.  Using default model."},
        {"verts_y 1e30", "Invalid # of verts.  Using default model."},
    };
    for (const auto& c : cases) {
        // Warnings pile up in the services, so they are cleared for the count of exactly one to
        // belong to this case.
        services.common.Clear();
        koRenderModelLiquid* m = Load(c.text);
        EXPECT_TRUE(m->IsDefaultModel()) << c.text;
        ASSERT_EQ(services.common.warnings.size(), 1u) << c.text;
        EXPECT_NE(services.common.warnings[0].find(c.warning), std::string::npos)
            << c.text << ": " << services.common.warnings[0];
        // The view is null here, so a default model has to return before it looks at the view.
        EXPECT_EQ(m->InstantiateDynamicModel(nullptr, nullptr, nullptr), nullptr) << c.text;
    }
}

// A negative radius is taken as given: its drops touch no cell.
TEST_F(ModelLiquidTest, NegativeDropRadiusIsAcceptedAndDropsNothing) {
    // The second value is the lowest int, which cannot be negated or made absolute without
    // overflow.
    for (const char* text : {"drop_radius -1", "drop_radius -2147483648"}) {
        services.common.Clear();
        koRenderModelLiquid* m = Load(text);
        EXPECT_FALSE(m->IsDefaultModel()) << text;
        EXPECT_TRUE(services.common.warnings.empty()) << text;
        EXPECT_LT(m->dropRadius, 0) << text;
        std::vector<float> page(32 * 32, 0.0f);
        for (int drop = 0; drop < 50; drop++) {
            // A position of -1, -1 asks for a random place, so fifty drops try many spots on the
            // default 32 by 32 grid.
            m->WaterDrop(-1, -1, page.data());
        }
        EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](float v) { return v == 0.0f; })) << text;
        viewDef_s view{};
        // A view at 1000 ms makes simulation steps due, so they run with the negative radius too.
        view.renderView.time = 1000;
        delete m->InstantiateDynamicModel(nullptr, &view, nullptr);
    }
}

TEST_F(ModelLiquidTest, AtMostFiveStepsPerView) {
    koRenderModelLiquid* m = Load("seed 1");
    viewDef_s view{};
    // At 33 ms a step, 1000 ms holds 30 whole steps, or 990 ms; the last 10 ms stay due for a
    // later view.
    view.renderView.time = 1000;
    delete m->InstantiateDynamicModel(nullptr, &view, nullptr);
    // 30 steps were due: 25 of them (825 ms) pass without simulation
    EXPECT_EQ(m->time, 825 + 5 * 33);
    // a view behind the simulation runs no step
    view.renderView.time = 500;
    delete m->InstantiateDynamicModel(nullptr, &view, nullptr);
    EXPECT_EQ(m->time, 990);
}

TEST_F(ModelLiquidTest, DropsRepeatWithTheSeedAndStayInside) {
    koRenderModelLiquid* a = Load("seed 7", "models/a.liquid");
    koRenderModelLiquid* b = Load("seed 7", "models/b.liquid");
    koRenderModelLiquid* c = Load("seed 8", "models/c.liquid");
    for (int i = 0; i < 10; i++) {
        a->Update();
        b->Update();
        c->Update();
    }
    // Ten steps have moved the random state on; after Reset both models must start from the seed
    // again and agree.
    a->Reset();
    b->Reset();
    for (int i = 0; i < 3; i++) {
        a->Update();
        b->Update();
    }
    const int n = 32 * 32;
    EXPECT_TRUE(std::equal(a->page1, a->page1 + n, b->page1));
    EXPECT_FALSE(std::equal(a->page1, a->page1 + n, c->page1));

    // each drop's peak lies at least radius + 1 cells from the edges
    std::vector<float> page(n);
    for (int drop = 0; drop < 200; drop++) {
        // Without the clearing, earlier drops would stay in the page and the largest value might
        // not be this drop's peak.
        std::fill(page.begin(), page.end(), 0.0f);
        a->WaterDrop(-1, -1, page.data());
        const int peak = static_cast<int>(std::max_element(page.begin(), page.end()) - page.begin());
        // The index splits into column (% 32) and row (/ 32): 165 is column 5, row 5. The upper
        // limit is 32 - 5 = 27.
        EXPECT_GE(peak % 32, 5);
        EXPECT_LE(peak % 32, 27);
        EXPECT_GE(peak / 32, 5);
        EXPECT_LE(peak / 32, 27);
    }
}

TEST_F(ModelLiquidTest, IntersectBoundsLowersInteriorCellsOnly) {
    koRenderModelLiquid* m = Load("verts_x 8 verts_y 8 size_x 70 size_y 70");
    // The box covers the whole 70 by 70 grid, so the interior cells drop to its bottom, -50, while
    // the border stays at 0.
    m->IntersectBounds(koBounds(koVec3(-100, -100, -50), koVec3(1000, 1000, -45)), 0.0f);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            const bool interior = x > 0 && y > 0 && x < 7 && y < 7;
            EXPECT_EQ(m->page1[y * 8 + x], interior ? -50.0f : 0.0f) << x << "," << y;
        }
    }
    // a box wholly off the grid changes nothing; non-finite corners stay in the grid
    m->IntersectBounds(koBounds(koVec3(-100, -100, -90), koVec3(-80, -80, -70)), 0.0f);
    // Cell 9 is column 1, row 1, the first interior one. It would read -90 if the box had been
    // clamped onto the grid instead of rejected.
    EXPECT_EQ(m->page1[9], -50.0f);
    m->IntersectBounds(koBounds(koVec3(NAN, NAN, -90), koVec3(1e38f, 1e38f, -70)), 0.0f);
    EXPECT_EQ(m->page1[0], 0.0f);
}

}  // namespace
