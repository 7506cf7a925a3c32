// What the GUI asks of real materials: found by name, given the GUI sort
// unless their declaration failed, and sized by their first stage's image.

#include <string>

#include "framework/DeclFixture.h"
#include "gui/GuiMaterials.h"
#include "renderer/Image.h"
#include "renderer/Material.h"

namespace {

class GuiMaterialsTest : public koDeclTest {
protected:
    void SetUp() override {
        koDeclTest::SetUp();
        fs.Put("materials/gui.mtr",
               "guis/test/panel { sort 3 { blend blend map guis/test/panel.tga } }\n"
               "guis/test/broken { frobnicate { map guis/test/broken.tga } }\n"
               "guis/test/empty { sort 4 }\n");
        cvarSystem->SetCVarInteger("r_shaderLevel", 1);
        globalImages->Init();
        Start();
    }
    void TearDown() override {
        koDeclTest::TearDown();
        globalImages->Shutdown();
    }
};

}  // namespace

TEST_F(GuiMaterialsTest, SortComesFromAndGoesToTheMaterial) {
    const koMaterial* panel = GUI_FindMaterial("guis/test/panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel, decls.FindMaterial("guis/test/panel", false));
    EXPECT_FALSE(guiMaterials->IsDefaulted(panel));
    EXPECT_EQ(panel->GetSort(), GUI_MATERIAL_SORT);

    // A picture no file declares is made from its name and drawn as a GUI surface.
    const koMaterial* implicit = GUI_FindMaterial("guis/test/undeclared");
    ASSERT_NE(implicit, nullptr);
    EXPECT_FALSE(guiMaterials->IsDefaulted(implicit));
    EXPECT_EQ(implicit->GetSort(), GUI_MATERIAL_SORT);

    // A declaration that failed to parse keeps the sort it was given.
    const koMaterial* broken = guiMaterials->Find("guis/test/broken");
    ASSERT_NE(broken, nullptr);
    EXPECT_TRUE(guiMaterials->IsDefaulted(broken));
    const float before = broken->GetSort();
    EXPECT_EQ(GUI_FindMaterial("guis/test/broken"), broken);
    EXPECT_EQ(broken->GetSort(), before);
}

TEST_F(GuiMaterialsTest, ImageSizeIsTheFirstStagesImage) {
    const koMaterial* panel = guiMaterials->Find("guis/test/panel");
    ASSERT_NE(panel, nullptr);
    ASSERT_GT(panel->GetNumStages(), 0);
    koImage* image = panel->GetStage(0)->texture.image;
    ASSERT_NE(image, nullptr);
    image->opts.width = 64;
    image->opts.height = 16;
    EXPECT_EQ(guiMaterials->ImageWidth(panel), 64);
    EXPECT_EQ(guiMaterials->ImageHeight(panel), 16);

    // No stage or no material: no size, no cinematic, nothing to restart.
    for (const koMaterial* none :
         {guiMaterials->Find("guis/test/empty"), static_cast<const koMaterial*>(nullptr)}) {
        EXPECT_EQ(guiMaterials->ImageWidth(none), 0);
        EXPECT_EQ(guiMaterials->ImageHeight(none), 0);
        EXPECT_EQ(guiMaterials->CinematicLength(none), 0);
        guiMaterials->ResetCinematicTime(none, 100);
        guiMaterials->UpdateCinematic(none, 100);
        guiMaterials->UploadScratch(none, nullptr, 0, 0);
    }
    EXPECT_FALSE(guiMaterials->IsDefaulted(nullptr));
    guiMaterials->SetSort(nullptr, GUI_MATERIAL_SORT);
}
