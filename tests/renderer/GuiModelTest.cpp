/*
 * Checks how 2D drawing calls turn into vertices, indexes and surfaces, and how those survive a
 * trip through a demo file. Drawing goes into tr.guiModel, while demo records are read into
 * tr.demoGuiModel, so what was played back can be compared with what was drawn. Clear leaves one
 * empty surface with the default material, and the expected counts build on that state. The demo
 * tests write and close a file before opening it for reading, and their hand-written records must
 * follow the field order that ReadFromDemo expects.
 */
#include "framework/DemoFile.h"
#include "renderer/RenderSystemFixture.h"

namespace {

class GuiModelTest : public koRenderSystemTest {
protected:
    koGuiModel& gui() { return *tr.guiModel; }
};

TEST_F(GuiModelTest, RectanglesAreClippedToTheScreen) {
    struct Case {
        float x, y, w, h;
        float x1, y1, x2, y2;  // drawn corners
        float s1, t1, s2, t2;
    };
    // The texture range shrinks with the rectangle. In the first case x runs from -10 to 10, the
    // left half is cut off, and s therefore starts at 0.5 instead of 0.
    const Case cases[] = {
        {-10, 0, 20, 10, 0, 0, 10, 10, 0.5f, 0, 1, 1},
        {630, 470, 20, 20, 630, 470, 640, 480, 0, 0, 0.5f, 0.5f},
        {0, -5, 10, 10, 0, 0, 10, 5, 0, 0.5f, 1, 1},
    };
    const koMaterial* m = Material("textures/a");
    for (const Case& c : cases) {
        gui().Clear();
        gui().DrawStretchPic(c.x, c.y, c.w, c.h, 0, 0, 1, 1, m);
        ASSERT_EQ(gui().Verts().Num(), 4);
        // Vertices 0 and 2 are opposite corners of the quad, so together they give its whole
        // extent.
        const koDrawVert& a = gui().Verts()[0];
        const koDrawVert& b = gui().Verts()[2];
        EXPECT_FLOAT_EQ(a.position.x, c.x1);
        EXPECT_FLOAT_EQ(a.position.y, c.y1);
        EXPECT_FLOAT_EQ(b.position.x, c.x2);
        EXPECT_FLOAT_EQ(b.position.y, c.y2);
        EXPECT_FLOAT_EQ(a.texCoord.x, c.s1);
        EXPECT_FLOAT_EQ(a.texCoord.y, c.t1);
        EXPECT_FLOAT_EQ(b.texCoord.x, c.s2);
        EXPECT_FLOAT_EQ(b.texCoord.y, c.t2);
    }
    gui().Clear();
    // This one spans x -20 to 0 and only touches the screen's edge; with no width left it must add
    // no vertices.
    gui().DrawStretchPic(-20, 0, 20, 10, 0, 0, 1, 1, m);
    EXPECT_EQ(gui().Verts().Num(), 0);
}

TEST_F(GuiModelTest, BatchingByMaterialAndColour) {
    const koMaterial* a = Material("textures/a");
    const koMaterial* b = Material("textures/b");
    gui().Clear();
    gui().DrawStretchPic(0, 0, 10, 10, 0, 0, 1, 1, tr.defaultMaterial);
    EXPECT_EQ(gui().NumSurfaces(), 1);  // the first surface already had the default material
    gui().SetColor(1, 1, 1, 1);         // the current colour
    gui().DrawStretchPic(10, 0, 10, 10, 0, 0, 1, 1, tr.defaultMaterial);
    EXPECT_EQ(gui().NumSurfaces(), 1);
    gui().DrawStretchPic(20, 0, 10, 10, 0, 0, 1, 1, a);
    gui().DrawStretchPic(30, 0, 10, 10, 0, 0, 1, 1, a);
    EXPECT_EQ(gui().NumSurfaces(), 2);
    // Surface 1 already holds two pictures, so red opens surface 2. Green then recolours that
    // empty surface in place, and the next picture goes into it.
    gui().SetColor(1, 0, 0, 1);
    gui().SetColor(0, 1, 0, 1);  // the surface is still empty: no new one
    gui().DrawStretchPic(40, 0, 10, 10, 0, 0, 1, 1, a);
    gui().DrawStretchTri(koVec2(0, 0), koVec2(1, 0), koVec2(0, 1), koVec2(0, 0), koVec2(1, 0), koVec2(0, 1),
                         b);
    ASSERT_EQ(gui().NumSurfaces(), 4);
    EXPECT_EQ(gui().GetSurface(1).numVerts, 8);
    EXPECT_EQ(gui().GetSurface(2).color[1], 1.0f);
    EXPECT_EQ(gui().GetSurface(3).material, b);
    // Surfaces 0, 1 and 2 hold 8, 8 and 4 vertices, so surface 3 starts at vertex 20.
    EXPECT_EQ(gui().GetSurface(3).firstVert, 20);
    // indexes are relative to their surface's first vertex
    EXPECT_EQ(gui().Indexes()[gui().GetSurface(3).firstIndex], 1);
    // Six indexes in, the second picture of surface 1 begins; its numbers are shifted by the first
    // picture's four vertices.
    EXPECT_EQ(gui().Indexes()[gui().GetSurface(1).firstIndex + 6], 4 + 3);
}

TEST_F(GuiModelTest, ClippedGeometryGetsVerticesPerTriangle) {
    koDrawVert verts[4] = {};
    for (int i = 0; i < 4; i++) {
        verts[i].position.Set(static_cast<float>(i), 0, 0);
        verts[i].normal.Set(5, 5, 5);
    }
    const int indexes[6] = {0, 1, 2, 0, 2, 3};
    gui().Clear();
    gui().DrawStretchPic(verts, indexes, 4, 6, Material("textures/a"), true);
    // With clipping on, the two triangles no longer share vertices: four go in and 2 x 3 come out.
    // The last one is a copy of input vertex 3, and the normal of 5, 5, 5 has been replaced.
    ASSERT_EQ(gui().Verts().Num(), 6);
    EXPECT_FLOAT_EQ(gui().Verts()[5].position.x, 3.0f);
    EXPECT_FLOAT_EQ(gui().Verts()[5].normal.z, 1.0f);
    EXPECT_EQ(gui().Indexes()[3], 3);
    // empty or material-less input draws nothing
    gui().DrawStretchPic(verts, indexes, 0, 6, Material("textures/a"), false);
    gui().DrawStretchPic(verts, indexes, 4, 6, nullptr, false);
    EXPECT_EQ(gui().Verts().Num(), 6);
}

TEST_F(GuiModelTest, DemoRecordRoundTripsAndBadRunsAreRefused) {
    gui().Clear();
    gui().DrawStretchPic(0, 0, 10, 10, 0, 0, 1, 1, Material("textures/a"));
    gui().SetColor(1, 0, 0, 1);
    gui().DrawStretchPic(0, 0, 10, 10, 0, 0, 1, 1, Material("textures/a"));
    {
        koDemoFile demo;
        ASSERT_TRUE(demo.OpenForWriting("demos/gui.demo"));
        gui().WriteToDemo(&demo);
        // a second record whose one surface claims vertices beyond the array
        demo.WriteInt(4);
        // The fields of a vertex carry no tags, so their order and sizes here must match what the
        // reader takes in.
        for (int i = 0; i < 4; i++) {
            koDrawVert v = {};
            demo.WriteVec3(v.position);
            demo.WriteVec2(v.texCoord);
            demo.WriteVec3(v.normal);
            demo.WriteVec3(v.tangents[0]);
            demo.WriteVec3(v.tangents[1]);
            for (int c = 0; c < 4; c++) {
                demo.WriteUnsignedChar(0);
            }
        }
        // Three indexes, 0 1 2, fit the four vertices by themselves. Counted from the surface's
        // first vertex 2, however, index 2 would reach vertex 4, one past the end.
        demo.WriteInt(3);
        demo.WriteInt(0);
        demo.WriteInt(1);
        demo.WriteInt(2);
        demo.WriteInt(1);
        demo.WriteInt(0);
        for (int c = 0; c < 4; c++) {
            demo.WriteFloat(1.0f);
        }
        demo.WriteInt(2);  // first vertex
        demo.WriteInt(3);  // three vertices from 2: past the four read
        demo.WriteInt(0);
        demo.WriteInt(3);
        demo.WriteHashString("textures/a");
        demo.Close();
    }
    koDemoFile demo;
    ASSERT_TRUE(demo.OpenForReading("demos/gui.demo"));
    koGuiModel& played = *tr.demoGuiModel;
    played.ReadFromDemo(&demo);
    ASSERT_EQ(played.NumSurfaces(), gui().NumSurfaces());
    EXPECT_EQ(played.Verts().Num(), 8);
    EXPECT_EQ(played.GetSurface(1).material, Material("textures/a"));
    EXPECT_EQ(played.GetSurface(1).color[1], 0.0f);
    // The colour change split the two pictures into separate surfaces, the second starting after
    // the first one's four vertices.
    EXPECT_EQ(played.GetSurface(1).firstVert, 4);

    // Drops earlier messages, so that the warning counted below can only come from the second
    // record.
    services.common.Clear();
    // Reading carries on where the first record ended, so this also relies on that read having
    // taken exactly its own data.
    played.ReadFromDemo(&demo);
    // A refused record leaves the model as if cleared, with nothing kept from the two surfaces
    // played before.
    EXPECT_EQ(played.Verts().Num(), 0);
    EXPECT_EQ(played.NumSurfaces(), 1);
    EXPECT_EQ(services.common.warnings.size(), 1u);
}

TEST_F(GuiModelTest, UnknownDemoMaterialBecomesADefault) {
    {
        koDemoFile demo;
        ASSERT_TRUE(demo.OpenForWriting("demos/empty.demo"));
        // No vertices, no indexes and one surface: an empty record that still names a material.
        demo.WriteInt(0);
        demo.WriteInt(0);
        demo.WriteInt(1);
        demo.WriteInt(0);
        for (int c = 0; c < 4; c++) {
            demo.WriteFloat(1.0f);
        }
        // The surface's vertex and index ranges, all empty, so only the material name is put to
        // the test.
        for (int i = 0; i < 4; i++) {
            demo.WriteInt(0);
        }
        demo.WriteHashString("textures/nothere");
        demo.Close();
    }
    koDemoFile demo;
    ASSERT_TRUE(demo.OpenForReading("demos/empty.demo"));
    tr.demoGuiModel->ReadFromDemo(&demo);
    ASSERT_EQ(tr.demoGuiModel->NumSurfaces(), 1);
    ASSERT_NE(tr.demoGuiModel->GetSurface(0).material, nullptr);
    EXPECT_STREQ(tr.demoGuiModel->GetSurface(0).material->GetName(), "textures/nothere");
}

TEST_F(GuiModelTest, ClearedModelEmitsNothing) {
    tr.BeginFrame(640, 480);
    // A new command would be linked in at the tail, so an unchanged tail pointer shows that
    // nothing was emitted.
    const emptyCommand_t* tail = frameData->cmdTail;
    gui().EmitFullScreen();
    EXPECT_EQ(frameData->cmdTail, tail);
    tr.EndFrame(nullptr, nullptr);
}

}  // namespace
