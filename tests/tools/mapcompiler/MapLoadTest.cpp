/*
 * Feeds map source text to LoadDMapFile and checks the entities, brushes, patches and lights that
 * result, along with the printed summary and warnings. Each test composes text with the maptext
 * helpers and hands it to Load, which places it in the test file system and runs the loader. The
 * results are then read from dmapGlobals, mostly through Prims, and the messages through Said. The
 * loaded data and the parsed map file are released separately, and both must be gone before the
 * base fixture resets the globals.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "MapFixture.h"
#include "MapText.h"
#include "framework/DeclManager.h"
#include "tools/mapcompiler/MapLoad.h"
#include "tools/mapcompiler/MapTri.h"

namespace {

using namespace maptext;

// Unlike tests that build maps with MakeEntities, these leave the fixture's own entities empty and
// let the loader fill dmapGlobals.
class MapLoadTest : public MapCompilerTest {
protected:
    // Materials come from the stand-in material info; the map parser must not
    // reach the process's declaration manager.
    void SetUp() override {
        MapCompilerTest::SetUp();
        savedDecls = declManager;
        declManager = nullptr;
    }
    void TearDown() override {
        declManager = savedDecls;
        // FreeDMapFile runs only after a load that left data behind. It does not delete the parsed
        // map file, so that is done here, and the base class comes last because it resets the
        // globals that hold both.
        if (loaded) {
            FreeDMapFile();
        }
        delete dmapGlobals.mapFile;
        dmapGlobals.mapFile = nullptr;
        MapCompilerTest::TearDown();
    }
    bool Load(const std::string& text) {
        // The loader is given the name without its extension, while the file is stored with it. If
        // LoadDMapFile throws, loaded keeps its earlier value.
        services.files.files["maps/t.map"] = "Version 3\n" + text;
        loaded = LoadDMapFile("maps/t");
        return loaded;
    }
    // Primitives of an entity in map order.
    std::vector<primitive_s*> Prims(int entity) const {
        std::vector<primitive_s*> out;
        for (primitive_s* p = dmapGlobals.entities[entity].primitives; p != nullptr; p = p->next) {
            // The loader links new primitives at the head, so inserting each one at the front
            // restores map order.
            out.insert(out.begin(), p);
        }
        return out;
    }
    bool Said(const char* text) const { return Printed().find(text) != std::string::npos; }

    bool loaded = false;
    koDeclManager* savedDecls = nullptr;
};

TEST_F(MapLoadTest, BoxRoomSummary) {
    ASSERT_TRUE(Load(
        Entity("worldspawn", Brush(BoxSides(0, 0, 0, 64, 64, 32)) + Brush(BoxSides(64, 0, 0, 128, 64, 32))) +
        Entity("func_static", "", "\"origin\" \"1 2 3\"\n")));
    EXPECT_TRUE(Said("--- LoadDMapFile ---\nloading maps/t\n"));
    EXPECT_TRUE(
        Said("    2 total world brushes\n    0 total world triSurfs\n    0 patches\n    2 entities\n"));
    // The size is the union of both brushes: x runs 0 to 64 in the first and 64 to 128 in the
    // second. The func_static adds to the entity count but not to the bounds.
    EXPECT_TRUE(Said("    0 areaportals\nsize:     0,    0,    0 to   128,   64,   32\n"));
    ASSERT_EQ(dmapGlobals.numEntities, 2);
    const std::vector<primitive_s*> prims = Prims(0);
    ASSERT_EQ(prims.size(), 2u);
    EXPECT_EQ(prims[1]->brush->brushNum, 1);
    EXPECT_EQ(prims[1]->brush->loadedBrush, prims[1]->brush);
    EXPECT_EQ(prims[0]->brush->numSides, 6);
    EXPECT_TRUE(prims[0]->brush->opaque);
    EXPECT_TRUE(dmapGlobals.entities[1].origin.Compare(koVec3(1, 2, 3)));
    EXPECT_TRUE(dmapGlobals.entities[0].origin.Compare(koVec3(0, 0, 0)));
}

TEST_F(MapLoadTest, BadPlanes) {
    const std::string box = BoxSides(0, 0, 0, 64, 64, 64);
    // Side 3 repeats side 1: dropped, the brush keeps six sides.
    const std::string dup = Side(1, 0, 0, -64, "wall") + Side(-1, 0, 0, 0, "wall") +
                            Side(0, 1, 0, -64, "wall") + Side(-1, 0, 0, 0, "wall") +
                            Side(0, -1, 0, 0, "wall") + Side(0, 0, 1, -64, "wall") +
                            Side(0, 0, -1, 0, "wall");
    // A side facing the other way on the plane of side 0: the brush goes.
    const std::string mirrored = box + Side(-1, 0, 0, 64, "wall");
    // A duplicate plane costs only the side, a mirrored one the whole brush. In the second brush,
    // (1 0 0 -64) and (-1 0 0 64) both describe x = 64 but face opposite ways, so no volume could
    // lie between them.
    ASSERT_TRUE(Load(Entity("worldspawn", Brush(dup) + Brush(mirrored))));
    EXPECT_TRUE(Said("Entity 0, Brush 0: duplicate plane\n"));
    EXPECT_TRUE(Said("Entity 0, Brush 1: mirrored plane\n"));
    const std::vector<primitive_s*> prims = Prims(0);
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_EQ(prims[0]->brush->numSides, 6);
    EXPECT_EQ(prims[0]->brush->brushNum, 0);
}

TEST_F(MapLoadTest, TextureOffsetsAreFloored) {
    // BoxSides begins with exactly the text of this side without offsets, so cutting off that
    // length swaps in the shifted version and keeps the other five.
    const std::string sides = Side(1, 0, 0, -64, "wall", 3.75f, -0.25f) +
                              BoxSides(0, 0, 0, 64, 64, 64).substr(Side(1, 0, 0, -64, "wall").size());
    ASSERT_TRUE(Load(Entity("worldspawn", Brush(sides))));
    const bspbrush_s* b = Prims(0)[0]->brush;
    // Only the part above the floor remains: 3.75 - 3 = 0.75 and -0.25 - (-1) = 0.75. Truncating
    // toward zero would leave the second at -0.25.
    EXPECT_FLOAT_EQ(b->sides[0].texture.axes[0][3], 0.75f);
    EXPECT_FLOAT_EQ(b->sides[0].texture.axes[1][3], 0.75f);
}

TEST_F(MapLoadTest, AreaPortalsOnlyInTheWorld) {
    // The brushless entity in the middle makes the refused brush belong to entity 2, so the
    // message must carry the real entity number.
    ASSERT_TRUE(Load(Entity("worldspawn", Brush(BoxSides(0, 0, 0, 8, 64, 64, "portal"))) +
                     Entity("func_static", "", "\"origin\" \"0 0 0\"\n") +
                     Entity("func_static", Brush(BoxSides(0, 0, 0, 8, 64, 64, "portal")))));
    EXPECT_TRUE(Said("Entity 2, Brush 0: areaportals only allowed in world\n"));
    // The printed total is 2 although only the world's brush stays in a list.
    EXPECT_TRUE(Said("    2 areaportals\n"));
    EXPECT_EQ(Prims(0).size(), 1u);
    EXPECT_TRUE(Prims(2).empty());
    EXPECT_NE(Prims(0)[0]->brush->contents & DMAP_CONTENTS_AREAPORTAL, 0);
}

TEST_F(MapLoadTest, NonOpaqueSideMakesBrushNonOpaque) {
    std::string sides = BoxSides(0, 0, 0, 64, 64, 64);
    // The last "wall" in the text belongs to the -z side, and 6 is its length with quotes. One
    // such side out of six is enough to clear opaque.
    sides.replace(sides.rfind("\"wall\""), 6, "\"nodraw\"");
    ASSERT_TRUE(Load(Entity("worldspawn", Brush(sides))));
    EXPECT_FALSE(Prims(0)[0]->brush->opaque);
}

TEST_F(MapLoadTest, PatchesAndMergeGroups) {
    ASSERT_TRUE(
        Load(Entity("worldspawn", Patch("wall") + Patch("subview") + Brush(BoxSides(0, 0, 0, 8, 8, 8)))));
    EXPECT_TRUE(Said("    1 total world brushes\n    2 total world triSurfs\n    2 patches\n"));
    const std::vector<primitive_s*> prims = Prims(0);
    ASSERT_EQ(prims.size(), 3u);
    ASSERT_NE(prims[0]->tris, nullptr);
    ASSERT_NE(prims[1]->tris, nullptr);
    EXPECT_EQ(CountTriList(prims[0]->tris), CountTriList(prims[1]->tris));
    // The plain patch has no merge group, so its triangles may join others. The subview material
    // is discrete, and its triangles carry their source patch as the group.
    for (const mapTri_s* t = prims[0]->tris; t != nullptr; t = t->next) {
        EXPECT_EQ(t->mergeGroup, nullptr);
        EXPECT_EQ(t->material, mats.solid());
    }
    const koMapPrimitive* source = dmapGlobals.mapFile->GetEntity(0)->GetPrimitive(1);
    for (const mapTri_s* t = prims[1]->tris; t != nullptr; t = t->next) {
        // The cast to koMapPatch comes before the one to void, so the address compared is that of
        // the patch object itself.
        EXPECT_EQ(t->mergeGroup, static_cast<const void*>(static_cast<const koMapPatch*>(source)));
    }
    // Patches use up primitive numbers too, so the brush after two of them is number 2.
    EXPECT_EQ(prims[2]->brush->brushNum, 2);
}

TEST_F(MapLoadTest, NoCurvesKeepsBrushNumbers) {
    // Must be set before Load. The skipped patch still uses number 0, which keeps brush numbers in
    // step with the map source.
    dmapGlobals.noCurves = true;
    ASSERT_TRUE(Load(Entity("worldspawn", Patch("wall") + Brush(BoxSides(0, 0, 0, 8, 8, 8)))));
    EXPECT_TRUE(Said("    0 patches\n"));
    const std::vector<primitive_s*> prims = Prims(0);
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_EQ(prims[0]->brush->brushNum, 1);
}

TEST_F(MapLoadTest, EmptyWorldPrintsClearedBounds) {
    ASSERT_TRUE(Load(Entity("worldspawn", "")));
    // No brush ever extended the bounds, so the minimum is still the cleared value, the float
    // nearest to 1e30 printed in full.
    EXPECT_TRUE(Said("size: 1000000015047466219876688855040,"));
}

TEST_F(MapLoadTest, FailuresAndRefusals) {
    EXPECT_FALSE(LoadDMapFile("maps/missing"));
    EXPECT_EQ(dmapGlobals.mapFile, nullptr);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "Couldn't load map file: 'maps/missing'");

    // A brush with more sides than the scratch holds is refused, the next one kept.
    std::string many = BoxSides(0, 0, 0, 64, 64, 64);
    // Adds 300 sides to the box's six, giving the 306 in the warning. The slope grows from 0.001
    // to 0.3, so each added plane has a different normal.
    for (int i = 0; i < DMAP_MAX_BUILD_SIDES; i++) {
        const float a = 0.001f * (i + 1);
        many += Side(1, a, 0, -200, "wall");
    }
    // A brush without volume is dropped silently.
    ASSERT_TRUE(Load(Entity("worldspawn", Brush(many) + Brush(BoxSides(0, 0, 0, 64, 64, 0)) +
                                              Brush(BoxSides(0, 0, 0, 8, 8, 8)))));
    // One warning is from the missing file and one from the oversized brush; the flat brush adds
    // none.
    ASSERT_EQ(services.common.warnings.size(), 2u);
    EXPECT_EQ(services.common.warnings[1], "Entity 0, Brush 0: more than 300 sides (306), left out");
    const std::vector<primitive_s*> prims = Prims(0);
    ASSERT_EQ(prims.size(), 1u);
    // Both dropped brushes keep their numbers, so the survivor is 2 and not 0.
    EXPECT_EQ(prims[0]->brush->brushNum, 2);
}

TEST_F(MapLoadTest, LightsThroughTheGameModule) {
    koTestGameEdit edit;
    gameEdit = &edit;
    const std::string longName(300, 'n');
    const std::string world = Entity("worldspawn", Brush(BoxSides(0, 0, 0, 8, 8, 8)));
    ASSERT_TRUE(Load(world + Entity("light", "", "\"name\" \"lamp\"\n\"origin\" \"1 2 3\"\n") +
                     Entity("LIGHT", "", ("\"name\" \"" + longName + "\"\n").c_str()) +
                     Entity("light", "", "\"name\" \"off\"\n\"noPrelight\" \"1\"\n") +
                     Entity("light_x", "", "\"name\" \"other\"\n")));
    // Two of the four light-like entities reach the game module: the class name matches in either
    // case, noPrelight opts out, and light_x is a different class.
    EXPECT_EQ(edit.calls, 2);
    ASSERT_EQ(dmapGlobals.lights.Num(), 2);
    EXPECT_STREQ(dmapGlobals.lights[0]->name, "lamp");
    EXPECT_TRUE(dmapGlobals.lights[0]->def.parms.origin.Compare(koVec3(1, 2, 3)));
    EXPECT_EQ(dmapGlobals.lights[0]->shadowTris, nullptr);
    // Names are cut to 255 characters, so the 300-character one loses its last 45.
    EXPECT_EQ(std::string(dmapGlobals.lights[1]->name), longName.substr(0, 255));
    FreeDMapFile();
    // Cleared by hand because the next Load throws before it can assign the flag, and TearDown
    // must not free the same data twice.
    loaded = false;
    EXPECT_EQ(dmapGlobals.lights.Num(), 0);
    delete dmapGlobals.mapFile;
    dmapGlobals.mapFile = nullptr;

    // A light without a name stops the compile.
    EXPECT_THROW(Load(world + Entity("light", "", "\"origin\" \"4 5 6\"\n")), koException);
    // The throw left a partly loaded map behind, so the flag is set for TearDown to release it
    // should the test end early.
    loaded = true;
    EXPECT_EQ(services.common.errors.back(), "Light at (4.000000,5.000000,6.000000) didn't have a name");

    // Without a game module no light is made, and the map still loads.
    FreeDMapFile();
    delete dmapGlobals.mapFile;
    dmapGlobals.mapFile = nullptr;
    gameEdit = nullptr;
    ASSERT_TRUE(Load(world + Entity("light", "", "\"name\" \"lamp\"\n")));
    EXPECT_EQ(dmapGlobals.lights.Num(), 0);
    EXPECT_NE(services.common.warnings.back().find("no game module"), std::string::npos);
}

}  // namespace
