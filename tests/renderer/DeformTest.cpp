// Material deforms: the geometry a deformed draw surface is given for the
// current view, read back from its frame-temporary vertex block.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "framework/AssetMemory.h"
#include "framework/CVarSystem.h"
#include "framework/DeclTable.h"

// Sends small hand-built surfaces through R_AddDrawSurf with materials that carry a deform, and
// checks the geometry each draw surface ends up with. Surface builds and keeps a source, Deform
// adds it to the current view and returns the new draw surface, and Drawn copies its vertices back
// out of the vertex cache. A geo pointer equal to the source means the deform was skipped or
// refused, and a different one means it was built for this view. The viewer's position is part of
// the input for the deforms that face the eye, so tests that need another one call View before
// Deform.
extern koCVar r_skipDeforms;
extern koCVar r_flareSize;

namespace {

// The numbers in these materials reappear in the expectations: flare 4, corona 0.5, expand 2 and
// move 3. The two turbulent materials differ in range, 0 and 0.5, and in domain, 1 and 2, but
// share the 0.25 between them.
const char* const kDeformMaterials =
    "table deformTable { { 0, 1, 0.5, 0.25 } }\n"
    "deform/sprite\n{\n\tdeform sprite\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n"
    "deform/litSprite\n{\n\tdeform sprite\n\tdiffusemap\t_white\n}\n"
    "deform/tube\n{\n\tdeform tube\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n"
    "deform/flare\n{\n\tdeform flare 4\n\t{\n\t\tblend\tadd\n\t\tmap\t_white\n\t}\n}\n"
    "deform/corona\n{\n\tdeform corona 0.5\n\t{\n\t\tblend\tadd\n\t\tmap\t_white\n\t}\n}\n"
    "deform/expand\n{\n\tdeform expand 2\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n"
    "deform/move\n{\n\tdeform move 3\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n"
    "deform/turbStill\n{\n\tdeform turbulent deformTable 0 0.25 "
    "1\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n"
    "deform/turb\n{\n\tdeform turbulent deformTable 0.5 0.25 "
    "2\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n"
    "deform/eye\n{\n\tdeform eyeBall\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n";

// Compares axis by axis, so eps bounds the error of each coordinate and not the distance.
void ExpectNear(const koVec3& got, const koVec3& want, float eps = 1e-3f) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
}

class koDeformTest : public koSceneTest {
protected:
    void SetUp() override {
        // The materials are written before the base fixture starts, so they are in place when it
        // sets up its scene.
        fs.Put("materials/deform.mtr", kDeformMaterials);
        koSceneTest::SetUp();
        View();
    }

    void TearDown() override {
        // Both cvars are globals that outlive the test, so they go back to the values other tests
        // expect.
        r_skipDeforms.SetBool(false);
        r_flareSize.SetFloat(1.0f);
        // The sources are released before the base fixture takes down the systems they were
        // allocated from.
        for (srfTriangles_s* tri : sources) {
            R_FreeStaticTriSurf(tri);
        }
        koSceneTest::TearDown();
    }

    // A surface of the given corners and indexes (indexes default to 0..n-1).
    srfTriangles_s* Surface(const std::vector<koVec3>& corners, const std::vector<int>& indexes = {}) {
        srfTriangles_s* tri = Tris(corners);
        if (!indexes.empty()) {
            // The index list is resized before it is written, because it can be longer than the
            // one made for the corners: four corners of a quad need six indexes.
            R_ResizeStaticTriSurfIndexes(tri, static_cast<int>(indexes.size()));
            for (size_t i = 0; i < indexes.size(); i++) {
                tri->indexes[i] = indexes[i];
            }
            tri->numIndexes = static_cast<int>(indexes.size());
        }
        // The fixture owns the surface from here on, so it is freed even when a later step of the
        // test throws or fails.
        sources.push_back(tri);
        return tri;
    }

    // A square of the given half-size facing -x at x, as two triangles
    // wound towards a viewer at smaller x.
    srfTriangles_s* Quad(float x, float half, const koVec3& centre = koVec3(0, 0, 0)) {
        return Surface({centre + koVec3(x, -half, half), centre + koVec3(x, half, half),
                        centre + koVec3(x, half, -half), centre + koVec3(x, -half, -half)},
                       {0, 3, 2, 0, 2, 1});
    }

    // Old messages are cleared first, so warnings, errors and prints checked after a call belong
    // to this one deform.
    drawSurf_s* Deform(const srfTriangles_s* tri, const char* material) {
        services.common.Clear();
        R_AddDrawSurf(tri, &tr.viewDef->worldSpace, nullptr, Material(material), WholeView());
        // Cases in a loop keep adding to the same view, so the new surface is the last one and not
        // at a fixed index.
        return tr.viewDef->drawSurfs[tr.viewDef->numDrawSurfs - 1];
    }

    // What the back end will draw: the vertices in the surface's block.
    static std::vector<koDrawVert> Drawn(const drawSurf_s* surf) {
        const srfTriangles_s* geo = surf->geo;
        EXPECT_NE(geo->vertexBlock, nullptr);
        // The expectation above does not stop the function, so a missing block is caught here
        // before it is looked up.
        if (geo->vertexBlock == nullptr) {
            return {};
        }
        const koDrawVert* v = static_cast<const koDrawVert*>(vertexCache.Position(geo->vertexBlock));
        // The vertices are copied, so a test can keep them without depending on how long the
        // frame-temporary block lives.
        return std::vector<koDrawVert>(v, v + geo->numVerts);
    }

    std::vector<srfTriangles_s*> sources;
};

TEST_F(koDeformTest, SpriteFacesTheViewerAndMirrorsSwapLeftAndRight) {
    // corners 10 units from the centre at (100, 0, 0); the view looks down +x,
    // so its left is +y and its up +z
    const float a = 10.0f / std::sqrt(2.0f);
    // With a = 7.071 each corner is sqrt(a * a + a * a) = 10 from the centre, and that distance is
    // the radius the sprite is rebuilt from.
    const srfTriangles_s* tri = Surface(
        {koVec3(100, a, a), koVec3(100, -a, a), koVec3(100, -a, -a), koVec3(100, a, -a)}, {0, 1, 2, 0, 2, 3});
    // In a mirror view the left axis is negated while up stays, so vertices 0 and 1 change sides.
    const struct {
        bool mirror;
        float leftSign;
    } cases[] = {{false, 1.0f}, {true, -1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mirror ? "mirror" : "plain");
        tr.viewDef->isMirror = c.mirror;
        const drawSurf_s* surf = Deform(tri, "deform/sprite");
        ASSERT_NE(surf->geo, tri);
        const std::vector<koDrawVert> v = Drawn(surf);
        ASSERT_EQ(v.size(), 4u);
        // drawn from the cache alone: the tools that read vertices pass it by
        EXPECT_EQ(surf->geo->verts, nullptr);
        // 7.07 is the radius 10 times 0.707. The exact half side, 7.0711, would differ by slightly
        // more than ExpectNear's default tolerance of 0.001.
        const koVec3 left(0, 7.07f * c.leftSign, 0);
        const koVec3 up(0, 0, 7.07f);
        const koVec3 mid(100, 0, 0);
        ExpectNear(v[0].position, mid + left + up);
        ExpectNear(v[1].position, mid - left + up);
        ExpectNear(v[2].position, mid - left - up);
        ExpectNear(v[3].position, mid + left - up);
        const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(v[i].texCoord.x, st[i][0]);
            EXPECT_EQ(v[i].texCoord.y, st[i][1]);
        }
        EXPECT_EQ(std::vector<int>(surf->geo->indexes, surf->geo->indexes + 6),
                  (std::vector<int>{0, 1, 2, 0, 2, 3}));
        EXPECT_EQ(tri->verts[0].position, koVec3(100, a, a)) << "the source is never changed";
        EXPECT_TRUE(services.common.warnings.empty());
    }
}

TEST_F(koDeformTest, OnlyLitMaterialsGetDerivedNormals) {
    const struct {
        // The diffusemap is what makes litSprite a lit material. For the unlit sprite a normal of
        // length 0 shows that none was derived.
        const char* material;
        float normalLength;
    } cases[] = {{"deform/litSprite", 1.0f}, {"deform/sprite", 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.material);
        for (const koDrawVert& v : Drawn(Deform(Quad(100, 5), c.material))) {
            EXPECT_NEAR(v.normal.Length(), c.normalLength, 5e-3f);
        }
    }
}

TEST_F(koDeformTest, SkipDeformsDrawsTheSourceGeometry) {
    r_skipDeforms.SetBool(true);
    for (const char* material : {"deform/sprite", "deform/flare", "deform/expand", "deform/eye"}) {
        const srfTriangles_s* tri = Quad(100, 5);
        // The pointer itself is compared: with the cvar set the draw surface refers to the source
        // and no copy is made.
        EXPECT_EQ(Deform(tri, material)->geo, tri) << material;
    }
}

TEST_F(koDeformTest, BadSurfacesWarnAndDrawUndeformed) {
    const std::vector<koVec3> six = {koVec3(100, 0, 0), koVec3(100, 1, 0), koVec3(100, 0, 1),
                                     koVec3(100, 1, 1), koVec3(100, 2, 0), koVec3(100, 2, 1)};
    // Six corners with their six default indexes are wrong only in the vertex count, and four
    // corners with three indexes only in the index count, so each case reaches exactly one of the
    // two checks.
    const std::vector<koVec3> four(six.begin(), six.begin() + 4);
    // The "bad surface data" cases hold an index outside 0..3 for four vertices: 4 is one past the
    // end, -1 is below the start and 7 is far beyond.
    const struct {
        const char* material;
        std::vector<koVec3> corners;
        std::vector<int> indexes;
        const char* warning;
    } cases[] = {
        {"deform/sprite", six, {}, "R_AutospriteDeform: shader had odd vertex count"},
        {"deform/sprite", four, {0, 1, 2}, "R_AutospriteDeform: autosprite had odd index count"},
        {"deform/corona", six, {}, "R_CoronaDeform: corona had odd vertex count"},
        {"deform/corona", four, {0, 1, 2}, "R_CoronaDeform: corona had odd index count"},
        {"deform/flare", six, {}, "R_FlareDeform: not a single quad"},
        {"deform/flare", four, {0, 1, 2}, "R_FlareDeform: not a single quad"},
        {"deform/sprite", four, {0, 1, 2, 0, 2, 4}, "R_DeformDrawSurf: bad surface data in 'deform/sprite'"},
        {"deform/tube", four, {0, 1, -1, 0, 2, 3}, "R_DeformDrawSurf: bad surface data in 'deform/tube'"},
        {"deform/eye", four, {0, 1, 7}, "R_DeformDrawSurf: bad surface data in 'deform/eye'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.material) + ": " + c.warning);
        const srfTriangles_s* tri = Surface(c.corners, c.indexes);
        EXPECT_EQ(Deform(tri, c.material)->geo, tri);
        // Comparing the whole list also demands that a refused surface warns exactly once.
        EXPECT_EQ(services.common.warnings, std::vector<std::string>{c.warning});
        EXPECT_TRUE(services.common.errors.empty());
    }
}

// Surfaces whose vertices one frame block cannot hold are deformed all the
// same, through a heap block: quads lying flat turn to face the viewer.
TEST_F(koDeformTest, SurfacesTooLargeForAFrameBlockAreStillDeformed) {
    // 4096 quads are 16384 vertices and 20000 quads are 80000.
    for (const int quads : {4096, 20000}) {
        SCOPED_TRACE(quads);
        std::vector<koVec3> corners;
        std::vector<int> indexes;
        for (int q = 0; q < quads; q++) {
            // The quads stand in rows of 100, 20 units apart and 10 wide, so each has a centre of
            // its own and a mix-up between quads shows in the positions.
            const koVec3 mid(100, static_cast<float>(q % 100) * 20.0f, static_cast<float>(q / 100) * 20.0f);
            for (const koVec3& c : {koVec3(5, 0, 5), koVec3(-5, 0, 5), koVec3(-5, 0, -5), koVec3(5, 0, -5)}) {
                corners.push_back(mid + c);
            }
            for (int i : {0, 1, 2, 0, 2, 3}) {
                indexes.push_back(q * 4 + i);
            }
        }
        const srfTriangles_s* tri = Surface(corners, indexes);
        const drawSurf_s* surf = Deform(tri, "deform/sprite");
        ASSERT_NE(surf->geo, tri);
        const std::vector<koDrawVert> v = Drawn(surf);
        ASSERT_EQ(v.size(), corners.size());
        // The last corner was pushed as mid + (5, 0, -5), so taking that offset away gives the
        // last quad's centre.
        const koVec3 lastMid = corners.back() - koVec3(5, 0, -5);
        // The last corner's offset along x turns into one along y, the viewer's left, while its
        // height stays: (5, 0, -5) becomes (0, 5, -5).
        ExpectNear(v.back().position, lastMid + koVec3(0, 5, -5));
        // The message after << is evaluated only on failure, when the list has an entry, so
        // warnings[0] is not read from an empty list.
        EXPECT_TRUE(services.common.warnings.empty()) << services.common.warnings[0];
    }
}

// The heap block counts in what loaded assets hold together; with that full,
// a surface needing a larger block is refused with the deform's warning.
// (Sizes above the other tests' keep the block growing here.)
TEST_F(koDeformTest, TheHeapBlockForLargeSurfacesCountsInTheSharedAssetBound) {
    // Only the vertex count matters here, so the quads are simply stacked one unit apart and may
    // overlap.
    const auto quads = [](int count) {
        std::vector<koVec3> corners;
        std::vector<int> indexes;
        for (int q = 0; q < count; q++) {
            for (const koVec3& c :
                 {koVec3(100, 0, 5), koVec3(100, 5, 5), koVec3(100, 5, 0), koVec3(100, 0, 0)}) {
                corners.push_back(c + koVec3(0, 0, static_cast<float>(q)));
            }
            for (int i : {0, 1, 2, 0, 2, 3}) {
                indexes.push_back(q * 4 + i);
            }
        }
        return std::make_pair(corners, indexes);
    };
    // 30000 quads need 120000 vertices, more than the 80000 of the test above, so the heap block
    // has to grow whichever test ran first.
    const auto [corners, indexes] = quads(30000);
    ASSERT_NE(Deform(Surface(corners, indexes), "deform/sprite")->geo, nullptr);
    EXPECT_TRUE(services.common.warnings.empty());
    const int64_t heldWithBlock = koAssetMemory::Held();

    // Claiming everything that is left makes the next growth fail without really allocating that
    // much memory.
    const int64_t filler = koAssetMemory::Left();
    koAssetMemory::Count(filler);
    // 40000 quads are 160000 vertices, which do not fit the block held for 120000.
    const auto [moreCorners, moreIndexes] = quads(40000);
    const srfTriangles_s* larger = Surface(moreCorners, moreIndexes);
    EXPECT_EQ(Deform(larger, "deform/sprite")->geo, larger);
    EXPECT_EQ(
        services.common.warnings,
        std::vector<std::string>{"R_AutospriteDeform: surface of 160000 vertices is too large to deform"});
    // the smaller block was given back on the way
    EXPECT_EQ(heldWithBlock + filler - koAssetMemory::Held(), int64_t{120000} * int64_t{sizeof(koDrawVert)});
    // The count is shared by everything in the process, so the filler has to be taken back or
    // later tests would find no room.
    koAssetMemory::Count(-filler);
}

// A tube of bad counts and an eye island of more than ten triangles end
// the frame with the engine error.
TEST_F(koDeformTest, BadTubeCountsAndOversizedEyeIslandsAreErrors) {
    const std::vector<koVec3> six = {koVec3(100, 0, 0), koVec3(100, 1, 0), koVec3(100, 0, 1),
                                     koVec3(100, 1, 1), koVec3(100, 2, 0), koVec3(100, 2, 1)};
    const std::vector<koVec3> four(six.begin(), six.begin() + 4);
    // a fan of 11 triangles is one island too large for an eye
    std::vector<koVec3> fan = {koVec3(0, 0, 0)};
    // The triangles all use vertex 0, which joins them into one island.
    std::vector<int> fanIndexes;
    // Twelve rim points make 11 triangles. The last point sits at 11 * 0.5 = 5.5 radians, short of
    // a full turn, so the fan does not overlap itself.
    for (int i = 0; i < 12; i++) {
        fan.push_back(koVec3(std::cos(i * 0.5f), std::sin(i * 0.5f), 0));
    }
    for (int i = 0; i < 11; i++) {
        fanIndexes.insert(fanIndexes.end(), {0, i + 1, i + 2});
    }
    // The tube reports bad counts with the same texts as the sprite, but as errors that throw,
    // where the sprite warns and draws undeformed.
    const struct {
        const char* material;
        std::vector<koVec3> corners;
        std::vector<int> indexes;
        const char* error;
    } cases[] = {
        {"deform/tube", six, {}, "R_AutospriteDeform: shader had odd vertex count"},
        {"deform/tube", four, {0, 1, 2}, "R_AutospriteDeform: autosprite had odd index count"},
        {"deform/eye", fan, fanIndexes, "MAX_EYEBALL_TRIS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        services.common.Clear();
        // Surface has stored the pointer for TearDown before Deform throws.
        const srfTriangles_s* tri = Surface(c.corners, c.indexes);
        EXPECT_THROW(Deform(tri, c.material), koException);
        EXPECT_EQ(services.common.errors, std::vector<std::string>{c.error});
        EXPECT_TRUE(services.common.warnings.empty());
    }
}

TEST_F(koDeformTest, CoronaIsPulledTowardsTheViewerButNotPastIt) {
    // expression 0.5 doubles to a scale of 1: radius 10 and a pull of 10
    const float a = 10.0f / std::sqrt(2.0f);
    // From x = 0 the full pull of 10 moves the centre from 100 to 90. From x = 96 the viewer is
    // only 4 units away, so the pull ends at 96, level with the viewer.
    const struct {
        float viewX;
        float midX;
    } cases[] = {{0.0f, 90.0f}, {96.0f, 96.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.viewX);
        View(koVec3(c.viewX, 0, 0));
        const drawSurf_s* surf = Deform(Quad(100, a), "deform/corona");
        const std::vector<koDrawVert> v = Drawn(surf);
        ASSERT_EQ(v.size(), 4u);
        const koVec3 mid(c.midX, 0, 0);
        // Unlike the sprite, the corona puts its corners a whole radius out along both axes, 10
        // left and 10 up.
        ExpectNear(v[0].position, mid + koVec3(0, 10, 10));
        ExpectNear(v[2].position, mid - koVec3(0, 10, 10));
        for (const koDrawVert& vert : v) {
            EXPECT_EQ(vert.color[0], 255);
            EXPECT_EQ(vert.color[3], 255);
        }
    }
}

TEST_F(koDeformTest, TubeTurnsAboutItsLongAxisTowardsTheViewer) {
    // a tube along y at x = 100 seen from above: its short ends along z turn
    // to lie along x
    View(koVec3(100, 0, 50));
    // The strip is 20 long in y and 2 wide in z. The midpoints of its short ends, (100, -10, 0)
    // and (100, 10, 0), stay where they are, and the half width of 1 turns from z to x, giving x =
    // 99 and 101.
    const srfTriangles_s* tri =
        Surface({koVec3(100, -10, -1), koVec3(100, -10, 1), koVec3(100, 10, 1), koVec3(100, 10, -1)},
                {0, 1, 2, 0, 2, 3});
    const drawSurf_s* surf = Deform(tri, "deform/tube");
    const std::vector<koDrawVert> v = Drawn(surf);
    ASSERT_EQ(v.size(), 4u);
    ExpectNear(v[0].position, koVec3(99, -10, 0));
    ExpectNear(v[1].position, koVec3(101, -10, 0));
    ExpectNear(v[2].position, koVec3(101, 10, 0));
    ExpectNear(v[3].position, koVec3(99, 10, 0));
    EXPECT_NE(surf->geo->indexes, tri->indexes) << "a frame copy of the indexes";
    EXPECT_EQ(std::vector<int>(surf->geo->indexes, surf->geo->indexes + 6),
              std::vector<int>(tri->indexes, tri->indexes + 6));
}

TEST_F(koDeformTest, FlareBuildsSixteenVerticesAndFiftyFourIndexes) {
    // Vertices 0 to 3 are the corners and 4 to 15 the fringe, three per corner. Two triangles fill
    // the middle, and each corner adds two for its fan and two for the strip along an edge: 2 + 4
    // * 4 = 18 triangles, or 54 indexes.
    const int expected[54] = {0,  4,  5, 0,  5, 6,  0,  6, 7, 0,  7, 1,  1,  7, 8,  1,  8, 9,
                              15, 4,  0, 15, 0, 3,  3,  0, 1, 3,  1, 2,  2,  1, 9,  2,  9, 10,
                              14, 15, 3, 14, 3, 13, 13, 3, 2, 13, 2, 12, 12, 2, 11, 11, 2, 10};
    for (float flareSize : {1.0f, 2.0f}) {
        SCOPED_TRACE(flareSize);
        r_flareSize.SetFloat(flareSize);
        const srfTriangles_s* tri = Quad(100, 10);
        const drawSurf_s* surf = Deform(tri, "deform/flare");
        const std::vector<koDrawVert> v = Drawn(surf);
        ASSERT_EQ(v.size(), 16u);
        ASSERT_EQ(surf->geo->numIndexes, 54);
        EXPECT_EQ(std::vector<int>(surf->geo->indexes, surf->geo->indexes + 54),
                  std::vector<int>(expected, expected + 54));
        // the boundary loop from the first index: 0, 3, 2, 1
        const int winding[4] = {0, 3, 2, 1};
        // The material's 4 is multiplied by r_flareSize, so the fringe reaches out up to 4 units
        // in the first pass and 8 in the second.
        const float spread = 4.0f * flareSize;
        for (int c = 0; c < 4; c++) {
            ExpectNear(v[c].position, tri->verts[winding[c]].position);
            EXPECT_EQ(v[c].texCoord.x, 0.5f);
            for (int f = 0; f < 3; f++) {
                // The fringe of corner c starts at 4 + c * 3, so corner 2 owns vertices 10, 11 and
                // 12.
                const koDrawVert& fringe = v[4 + c * 3 + f];
                EXPECT_LE(fringe.position.x, 100.001f) << "never behind the flare's plane";
                const float out = (fringe.position - v[c].position).Length();
                // The fringe lies between half and the whole spread from its corner, for instance
                // between 2 and 4 units at size 1. The factor 1.001 leaves room for rounding.
                EXPECT_GT(out, 0.5f * spread);
                EXPECT_LT(out, 1.001f * spread);
                // s falls from 0.5 at the corner to 0 on the fringe, so the flare runs from the
                // middle of its texture to the edge.
                EXPECT_EQ(fringe.texCoord.x, 0.0f);
                EXPECT_EQ(fringe.texCoord.y, 0.5f);
            }
        }
        // seen head-on the brightness saturates
        EXPECT_EQ(v[7].color[0], 255);
        EXPECT_EQ(v[7].color[3], 255);
    }
}

TEST_F(koDeformTest, FlareSeenFromBehindOrEdgeOnDrawsNothing) {
    // The quad faces -x at x = 100. The first viewer is behind it at 200 and the second lies in
    // its plane, where the distance to the plane is exactly 0.
    for (const koVec3& viewer : {koVec3(200, 0, 0), koVec3(100, 50, 0)}) {
        View(viewer);
        const srfTriangles_s* tri = Quad(100, 10);
        const drawSurf_s* surf = Deform(tri, "deform/flare");
        // This is not the refusal case: the surface gets geometry of its own with no indexes and
        // no vertex block, which is why Drawn is not used here.
        ASSERT_NE(surf->geo, tri);
        EXPECT_EQ(surf->geo->numVerts, 16);
        EXPECT_EQ(surf->geo->numIndexes, 0);
        EXPECT_EQ(surf->geo->vertexBlock, nullptr);
    }
}

TEST_F(koDeformTest, FlareWithoutAFourCornerBoundaryDrawsUndeformed) {
    // the same three corners twice, once reversed: every edge is interior
    const srfTriangles_s* tri =
        Surface({koVec3(100, -10, 10), koVec3(100, 10, 10), koVec3(100, 10, -10), koVec3(100, -10, -10)},
                {0, 2, 1, 0, 1, 2});
    int winding[16];
    // The surface has the four vertices and six indexes a flare asks for, so the count check
    // passes. It is the boundary loop, 1 long instead of 4, that turns the flare down, and without
    // a warning.
    EXPECT_EQ(R_WindingFromTriangles(tri, winding), 1);
    EXPECT_EQ(Deform(tri, "deform/flare")->geo, tri);
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(koDeformTest, MoveExpandAndTurbulentChangeOneFieldAndShareIndexes) {
    srfTriangles_s* tri = Surface({koVec3(1, 2, 3), koVec3(-4, 5, 6), koVec3(7, -8, 9)});
    for (int i = 0; i < 3; i++) {
        // With every normal along +z, expanding by 2 is the same as adding (0, 0, 2), so one
        // offset column serves both move and expand.
        tri->verts[i].normal.Set(0, 0, 1);
        tri->verts[i].texCoord.Set(0.25f * i, 0.125f);
    }
    // The table comes from the parsed material, so the lookups below use the same data as the
    // deform.
    const koDeclTable* table = Material("deform/turb")->GetDeformDecl();
    ASSERT_NE(table, nullptr);
    auto turbulent = [&](int i, float range, float domain) {
        const koVec3& p = tri->verts[i].position;
        // Corner 0 at (1, 2, 3) gives 0.003 + 0.014 + 0.033 = 0.05. With a domain of 2, f is 0.05
        // * 2 + 0.5 = 0.6, and the t coordinate looks the table up half a turn further on, at 1.1.
        const float f = static_cast<float>(0.003 * p.x + 0.007 * p.y + 0.011 * p.z) * domain + 0.5f;
        koDrawVert v = tri->verts[i];
        v.texCoord.x += range * table->TableLookup(f);
        v.texCoord.y += range * table->TableLookup(f + 0.5f);
        return v;
    };
    const struct {
        const char* material;
        koVec3 offset;  // added to every position
        float range;    // turbulent range (0: texture coordinates unchanged)
        float domain;
    } cases[] = {
        {"deform/move", koVec3(3, 0, 0), 0.0f, 0.0f},
        {"deform/expand", koVec3(0, 0, 2), 0.0f, 0.0f},
        {"deform/turbStill", koVec3(0, 0, 0), 0.0f, 1.0f},
        {"deform/turb", koVec3(0, 0, 0), 0.5f, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.material);
        const drawSurf_s* surf = Deform(tri, c.material);
        ASSERT_NE(surf->geo, tri);
        // These deforms keep the number and order of the vertices, so the source's index list is
        // used as it is, where the tube makes a copy.
        EXPECT_EQ(surf->geo->indexes, tri->indexes);
        const std::vector<koDrawVert> v = Drawn(surf);
        ASSERT_EQ(v.size(), 3u);
        for (int i = 0; i < 3; i++) {
            // With a range of 0 the helper returns the source coordinates, so the same comparison
            // covers the materials that leave them alone.
            const koDrawVert want = turbulent(i, c.range, c.domain);
            ExpectNear(v[i].position, tri->verts[i].position + c.offset, 1e-5f);
            EXPECT_FLOAT_EQ(v[i].texCoord.x, want.texCoord.x);
            EXPECT_FLOAT_EQ(v[i].texCoord.y, want.texCoord.y);
        }
    }
    // Guards the comparison above: if the table gave 0 here, a deform that did nothing would pass
    // as well.
    EXPECT_NE(turbulent(1, 0.5f, 2.0f).texCoord.x, tri->verts[1].texCoord.x) << "the table moves st";
}

// Builds surfaces for the eye deform, which splits a surface into islands of connected triangles
// and needs exactly three: the eye and two markers.
class koEyeballTest : public koDeformTest {
protected:
    // An eye (a square of two triangles) at x = -10, facing the origin
    // marker triangle centred at the world origin, with the focus marker at
    // x = 100; `extra` adds triangles of their own.
    srfTriangles_s* Eye(int extraIslands = 0) {
        std::vector<koVec3> corners = {koVec3(-10, -1, -1), koVec3(-10, 1, -1), koVec3(-10, 1, 1),
                                       koVec3(-10, -1, 1)};
        std::vector<int> indexes = {0, 1, 2, 0, 2, 3};
        auto marker = [&](const koVec3& centre) {
            // The first index is read before the corners are added. Each marker has three vertices
            // of its own, shared with nothing else, which is what makes it a separate island.
            const int first = static_cast<int>(corners.size());
            // centre is the middle of the triangle's bounds, not the mean of its corners, which
            // lies a third of a unit away in x and y.
            corners.push_back(centre + koVec3(-1, -1, 0));
            corners.push_back(centre + koVec3(1, -1, 0));
            corners.push_back(centre + koVec3(-1, 1, 0));
            indexes.insert(indexes.end(), {first, first + 1, first + 2});
        };
        marker(koVec3(0, 0, 0));
        marker(koVec3(100, 0, 0));
        for (int i = 0; i < extraIslands; i++) {
            marker(koVec3(200 + 10 * i, 0, 0));
        }
        return Surface(corners, indexes);
    }
};

TEST_F(koEyeballTest, EyeLooksFromTheNearestIslandTowardsTheFocus) {
    const srfTriangles_s* tri = Eye();
    const drawSurf_s* surf = Deform(tri, "deform/eye");
    ASSERT_NE(surf->geo, tri);
    // only the eye's triangles are drawn; the markers only place it
    ASSERT_EQ(surf->geo->numIndexes, 6);
    EXPECT_EQ(std::vector<int>(surf->geo->indexes, surf->geo->indexes + 6),
              (std::vector<int>{0, 1, 2, 0, 2, 3}));
    const std::vector<koDrawVert> v = Drawn(surf);
    // All 4 + 3 + 3 = 10 source vertices are kept although only the first four are still indexed,
    // so the loop below stops at 4.
    ASSERT_EQ(v.size(), 10u);
    // looking down +x the eye's centre maps to (0.5, 0.5); s follows z, t follows y
    for (int i = 0; i < 4; i++) {
        ExpectNear(v[i].position, tri->verts[i].position);
        // One unit across the eye is one unit of texture: the corner at y = 1, z = 1 maps to (1.5,
        // 1.5) and the one at y = -1, z = -1 to (-0.5, -0.5).
        EXPECT_NEAR(v[i].texCoord.x, 0.5f + tri->verts[i].position.z, 1e-4f);
        EXPECT_NEAR(v[i].texCoord.y, 0.5f + tri->verts[i].position.y, 1e-4f);
    }
    EXPECT_EQ(services.common.printed, "");
}

TEST_F(koEyeballTest, WrongIslandsPrintAndDrawUndeformed) {
    {
        const srfTriangles_s* tri = Eye(1);
        EXPECT_EQ(Deform(tri, "deform/eye")->geo, tri);
        EXPECT_EQ(services.common.printed, "R_EyeballDeform: 4 triangle islands\n");
    }
    {
        // Four extra markers make seven islands in all, yet the message reports six.
        const srfTriangles_s* tri = Eye(4);
        EXPECT_EQ(Deform(tri, "deform/eye")->geo, tri);
        EXPECT_EQ(services.common.printed, "R_EyeballDeform: 6 triangle islands\n")
            << "counting stops at six";
    }
    {
        std::vector<koVec3> corners;
        // 61 triangles without a shared vertex end in a message of their own, printed without a
        // line break, before any island count is reported.
        for (int i = 0; i < 61 * 3; i++) {
            corners.push_back(koVec3(static_cast<float>(i), static_cast<float>(i % 3), 0));
        }
        const srfTriangles_s* tri = Surface(corners);
        EXPECT_EQ(Deform(tri, "deform/eye")->geo, tri);
        EXPECT_EQ(services.common.printed, "R_EyeballDeform: too many triangles in surface");
    }
}

}  // namespace
