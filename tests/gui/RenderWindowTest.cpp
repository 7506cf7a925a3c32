/*
 * Draws a GUI that holds a render window and checks what the window hands to the renderer: view,
 * light, entity, joints and the release of its world. The fixture gives the renderer a recording
 * world and points the global gameEdit at a recorder, so each test builds a window from a body
 * text, draws at chosen times and compares the recorded calls.
 */
#include <string>
#include <vector>

#include "gui/RenderWindow.h"
#include "gui/WidgetFixture.h"
#include "library/geometry/JointTransform.h"
#include "renderer/Model.h"
#include "support/RecordingGameEdit.h"
#include "support/ScriptedRenderWorld.h"

namespace {

// A world that keeps what the window puts into it.
class SceneWorld : public koScriptedRenderWorld {
public:
    std::vector<std::string> calls;
    std::vector<renderView_s> views;
    // The struct is copied, but pointers inside it, such as joints, still lead to memory that the
    // window filled in.
    renderEntity_s lastEntity{};

    bool InitFromMap(const char* mapName) override {
        calls.push_back(mapName == nullptr ? "clear" : mapName);
        return true;
    }
    int AddLightDef(const renderLight_s*) override {
        calls.push_back("addLight");
        return 3;
    }
    void UpdateLightDef(int, const renderLight_s*) override {}
    int AddEntityDef(const renderEntity_s* re) override {
        calls.push_back("addEntity");
        lastEntity = *re;
        return 7;
    }
    void UpdateEntityDef(int handle, const renderEntity_s* re) override {
        calls.push_back("updateEntity " + std::to_string(handle));
        lastEntity = *re;
    }
    void RenderScene(const renderView_s* view) override { views.push_back(*view); }
};

class JointedModel : public koRenderModelStatic {
public:
    int NumJoints() const override { return 4; }
};

class RenderWindowTest : public koWidgetTest {
protected:
    void SetUp() override {
        koWidgetTest::SetUp();
        bed.renderer.allocWorld = &world;
        savedEdit = gameEdit;
        gameEdit = &edit;
        edit.modelForEntities = &model;
    }
    void TearDown() override {
        // The global points at a member of this fixture, so it has to be put back before the
        // fixture is destroyed.
        gameEdit = savedEdit;
        koWidgetTest::TearDown();
    }
    koRenderWindow* MakeRender(const std::string& body) {
        Load("windowDef Desktop { rect 0, 0, 640, 480\n renderDef R { " + body + "\n} }");
        return Win<koRenderWindow>("R");
    }
    SceneWorld world;
    koRecordingGameEdit edit;
    JointedModel model;
    koGameEdit* savedEdit = nullptr;
};

TEST_F(RenderWindowTest, ViewFollowsTheWindowRectangle) {
    const struct {
        const char* rect;
        float fovY;
    } cases[] = {{"10, 20, 200, 100", 53.1301f}, {"0, 0, 100, 100", 90.0f}, {"0, 0, 100, 200", 126.8699f}};
    // The horizontal angle stays at 90 degrees and the vertical one follows from the shape, as 2 *
    // atan(height / width): 100 / 200 gives 53.13, a square gives 90, and 200 / 100 gives 126.87.
    for (const auto& c : cases) {
        world.views.clear();
        koRenderWindow* r = MakeRender(std::string("rect ") + c.rect + "\nmodel \"models/box\"");
        Draw(1234);
        ASSERT_EQ(world.views.size(), 1u) << c.rect;
        const renderView_s& v = world.views[0];
        EXPECT_NEAR(v.fovY, c.fovY, 1e-3f) << c.rect;
        EXPECT_FLOAT_EQ(v.fovX, 90.0f);
        EXPECT_EQ(v.time, 1234);
        EXPECT_EQ(v.viewOrigin, koVec3(-128, 0, 0));
        EXPECT_FLOAT_EQ(v.globalParms[3], 1.0f);
        EXPECT_EQ(r->SceneView().width, static_cast<int>(r->GetDrawRect().w));
    }
    EXPECT_EQ(world.views[0].x, 0);
}

TEST_F(RenderWindowTest, SceneIsBuiltOnceUntilAskedAgain) {
    koRenderWindow* r = MakeRender(
        "rect 0, 0, 200, 100\nmodel \"models/box\"\nmodelOrigin 1, 2, 3, 4\n"
        "lightColor 0.5, 1, 1, 1");
    Draw(0);
    Draw(16);
    EXPECT_EQ(edit.calls, (std::vector<std::string>{"light -128.00 0.00 0.00 0.50 1.00 1.00",
                                                    "entity models/box 1.00 2.00 3.00 4.00"}));
    EXPECT_EQ(r->EntityHandle(), 7);
    EXPECT_FLOAT_EQ(world.lastEntity.shaderParms[0], 1.0f);

    // a changed model shows only once the scene is rebuilt
    r->GetWinVarByName("model")->Set("models/ball");
    Draw(32);
    EXPECT_EQ(edit.calls.size(), 2u);
    // Setting needsRender makes the next draw build light and entity again, so the list grows from
    // two calls to four and the last one carries the new model.
    r->GetWinVarByName("needsRender")->Set("1");
    Draw(48);
    ASSERT_EQ(edit.calls.size(), 4u);
    EXPECT_EQ(edit.calls[3], "entity models/ball 1.00 2.00 3.00 4.00");
}

TEST_F(RenderWindowTest, MissingModelWarnsAndAddsNoEntity) {
    MakeRender("rect 0, 0, 200, 100");
    Draw(0);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "Window 'R' in gui 'guis/widget.gui': no model set");
    // The light is added and the view still drawn without a model; just the entity is left out.
    EXPECT_EQ(world.calls, (std::vector<std::string>{"clear", "addLight"}));
    EXPECT_EQ(world.views.size(), 1u);
}

TEST_F(RenderWindowTest, AnimationLoopsOverItsCycle) {
    edit.animLengths["char_player/idle"] = 1000;
    koRenderWindow* r =
        MakeRender("rect 0, 0, 200, 100\nmodel \"models/guy\"\nanim \"idle\"\nanimClass \"char_player\"");
    // The first draw starts a cycle at 5000 that ends at 6000, so 5250 is posed at 250. The end
    // itself still belongs to the cycle and gives 1000. At 6001 a new cycle starts at 0, which
    // puts 6500 at 499.
    for (int t : {5000, 5250, 6000, 6001, 6500}) {
        Draw(t);
    }
    EXPECT_EQ(edit.posedTimes, (std::vector<int>{0, 250, 1000, 0, 499}));
    EXPECT_EQ(r->ModelEntity().numJoints, 4);
    EXPECT_NE(r->ModelEntity().joints, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r->ModelEntity().joints) % 16, 0u);

    // without a class no animation is looked up and no joints are made
    koRenderWindow* still = MakeRender("rect 0, 0, 200, 100\nmodel \"models/guy\"\nanim \"idle\"");
    edit.posedTimes.clear();
    Draw(100);
    EXPECT_TRUE(edit.posedTimes.empty());
    EXPECT_EQ(still->ModelEntity().joints, nullptr);
}

// An animation the game does not know leaves the model at rest, silently,
// rather than handing the renderer joints nobody wrote.
TEST_F(RenderWindowTest, UnknownAnimationShowsTheModelAtRest) {
    koRenderWindow* r =
        MakeRender("rect 0, 0, 200, 100\nmodel \"models/guy\"\nanim \"dance\"\nanimClass \"char_player\"");
    Draw(100);
    Draw(200);
    EXPECT_TRUE(edit.posedTimes.empty());
    EXPECT_TRUE(services.common.warnings.empty());
    const renderEntity_s& e = r->ModelEntity();
    ASSERT_EQ(e.numJoints, 4);
    ASSERT_NE(e.joints, nullptr);
    // Three rows of four, with the offset in the fourth column. The ones at 0, 5 and 10 and zeros
    // elsewhere mean no rotation and no movement.
    const float rest[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int j = 0; j < e.numJoints; j++) {
        for (int k = 0; k < 12; k++) {
            EXPECT_EQ(e.joints[j].elements[k], rest[k]) << "joint " << j << " element " << k;
        }
    }
}

TEST_F(RenderWindowTest, FreesItsWorld) {
    MakeRender("rect 0, 0, 10, 10");
    // Dropping the desktop destroys the render window, which must give its world back to the
    // renderer exactly once.
    bed.ui.SetDesktop(nullptr);
    ASSERT_EQ(bed.renderer.freedWorlds.size(), 1u);
    EXPECT_EQ(bed.renderer.freedWorlds[0], &world);
}

}  // namespace
