// The debug tools that draw over a view's geometry, seen through the GL calls
// they make: which lines and colours each draws from a small mesh, what it
// prints, and what it leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RenderSystemFixture.h"
#include "framework/CVarSystem.h"
#include "library/geometry/DrawVert.h"
#include "library/geometry/Winding.h"
#include "library/math/Math.h"
#include "renderer/RenderLight.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/backend/DebugTools.h"
#include "renderer/gl/GLState.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"
#include "support/RealCVars.h"
#include "support/RecordingGLDispatch.h"
#include "support/TestServices.h"

// Feeds tiny hand-built meshes to the debug drawing tools and judges them by the GL calls a
// recording dispatch catches, rebuilding segments and colours from the vertex and colour calls.
// The first fixture makes one view with one moved entity and points the back end at it; the second
// loads a two-room map for the tools that need a world. A test sets a console variable, calls the
// tool, then reads the recording, the printed text or the debug queues. The back end, the queues
// and the renderer's primary view are global, so both fixtures reset them around a test.
extern koCVar r_showTexturePolarity;
extern koCVar r_showEdges;
extern koCVar r_showNormals;
extern koCVar r_showViewEntitys;
extern koCVar r_showLights;
extern koCVar r_showTextureVectors;
extern koCVar r_showPortals;
extern koCVar r_showSilhouette;
extern koCVar r_showSurfaceInfo;

namespace {

// A triangle mesh with its surface, in the view's one entity.
struct Mesh {
    // tri holds raw pointers into these vectors, so verts and indexes must not grow or be
    // reassigned once AddMesh has taken their addresses.
    std::vector<koDrawVert> verts;
    std::vector<int> indexes;
    // Stays empty after AddMesh; a test that needs silhouette edges fills it and then points tri
    // at it.
    std::vector<silEdge_t> silEdges;
    srfTriangles_s tri = {};
    drawSurf_s surf = {};
};

// The default frame is normal +z with tangents +x and +y, which the normals test relies on when it
// predicts line directions. Whatever is not set here is zero.
koDrawVert Vert(const koVec3& p, const koVec2& st = koVec2(0, 0)) {
    koDrawVert v;
    memset(&v, 0, sizeof(v));
    v.position = p;
    v.texCoord = st;
    v.normal.Set(0, 0, 1);
    v.tangents[0].Set(1, 0, 0);
    v.tangents[1].Set(0, 1, 0);
    return v;
}

// A line drawn, with the colour in force when its first point was given.
struct DrawnLine {
    koVec3 a, b;
    koVec4 color;
};

class DebugGeometryTest : public koServicesTest {
protected:
    void SetUp() override {
        cvars.Start(true);
        koMath::Init();
        backEnd = {};
        // Steps of five hit elements 0, 5, 10 and 15, the diagonal of a 4x4 matrix. The rest are
        // already zero from initialisation, so these become identity matrices.
        for (int i = 0; i < 16; i += 5) {
            view.projectionMatrix[i] = 1.0f;
            view.worldSpace.modelMatrix[i] = 1.0f;
            view.worldSpace.modelViewMatrix[i] = 1.0f;
            entity.modelMatrix[i] = 1.0f;
            // The model-view matrix stays identity while the model matrix gets a translation, so a
            // point transformed to world space shows up 10 units away from one given in local
            // space.
            entity.modelViewMatrix[i] = 1.0f;
        }
        // the entity sits 10 units up the x axis
        entity.modelMatrix[12] = 10.0f;
        view.viewport = {0, 0, 63, 63, 0, 1};
        view.scissor = view.viewport;
        entity.scissorRect = view.scissor;
        view.viewEntitys = &entity;
        view.renderView.viewAxis.Identity();
        backEnd.view = &view;
    }
    void TearDown() override {
        // The back end still points at this fixture's view, so it is reset before the view is
        // destroyed. The text queue is global too, and would carry labels into the next test.
        backEnd = {};
        RB_ClearDebugText(0);
        cvars.Stop();
    }

    Mesh& AddMesh(std::vector<koDrawVert> verts, std::vector<int> indexes) {
        // Meshes live behind unique_ptr so that their addresses survive growth of the vector;
        // surfaces keeps raw pointers to the surf inside each one.
        meshes.push_back(std::make_unique<Mesh>());
        Mesh& m = *meshes.back();
        m.verts = std::move(verts);
        m.indexes = std::move(indexes);
        // Counts and pointers are taken only after the moves above, because the arguments are
        // empty shells by now.
        m.tri.numVerts = static_cast<int>(m.verts.size());
        m.tri.verts = m.verts.data();
        m.tri.numIndexes = static_cast<int>(m.indexes.size());
        m.tri.indexes = m.indexes.data();
        m.surf.geo = &m.tri;
        m.surf.space = &entity;
        m.surf.scissorRect = view.scissor;
        surfaces.push_back(&m.surf);
        return m;
    }

    // Every GL_LINES segment recorded, with its colour.
    std::vector<DrawnLine> Lines() const {
        // Replays the recording as a small state machine: colour calls update the current colour,
        // Begin decides whether vertices count, and vertices are paired. Points A, B, C, D inside
        // one GL_LINES block give AB and CD, not BC.
        std::vector<DrawnLine> lines;
        // White is GL's initial current colour, so a line drawn before any colour call is reported
        // as white.
        koVec4 color(1, 1, 1, 1);
        bool inLines = false;
        std::vector<koVec3> points;
        for (const koGLCall& c : gl.calls) {
            const std::string name = c.name;
            if (name == "Color3f") {
                color.Set(c.args[0], c.args[1], c.args[2], 1);
            } else if (name == "Color4f") {
                color.Set(c.args[0], c.args[1], c.args[2], c.args[3]);
            } else if (name == "Begin") {
                // Loops, polygons and other primitives are ignored until the next Begin. Clearing
                // the points keeps an unpaired vertex from joining a line of the next block.
                inLines = c.args[0] == GL_LINES;
                points.clear();
            } else if (name == "Vertex3fv" && inLines) {
                points.emplace_back(c.args[0], c.args[1], c.args[2]);
                if (points.size() == 2) {
                    lines.push_back({points[0], points[1], color});
                    points.clear();
                }
            }
        }
        return lines;
    }

    // Matches the whole argument list exactly, count and values both, so expected floats must be
    // ones the recorded value equals without rounding.
    bool Called(const char* name, std::vector<double> args) const {
        for (const koGLCall& c : gl.Named(name)) {
            if (c.args == args) {
                return true;
            }
        }
        return false;
    }

    koRealCVars cvars;
    // Some tests expect an empty recording right after SetUp, so SetUp must stay free of GL calls.
    koRecordingGLDispatch gl;
    viewDef_s view = viewDef_s();
    viewEntity_s entity = {};
    std::vector<std::unique_ptr<Mesh>> meshes;
    // The array handed to the tools. It can be emptied separately from meshes, which drops a
    // surface from the draw while its storage stays alive.
    std::vector<drawSurf_s*> surfaces;
};

TEST_F(DebugGeometryTest, NormalsDrawTheirLengthAndANegativeLengthAddsNumbers) {
    AddMesh({Vert(koVec3(0, 0, 0)), Vert(koVec3(4, 0, 0)), Vert(koVec3(0, 4, 0))}, {0, 1, 2});
    const struct {
        float value;
        float length;
        bool numbers;
    } cases[] = {{-2.0f, 2.0f, true}, {0.5f, 0.5f, false}};
    for (const auto& c : cases) {
        gl.Clear();
        r_showNormals.SetFloat(c.value);
        RB_ShowNormals(surfaces.data(), 1);
        const std::vector<DrawnLine> lines = Lines();
        ASSERT_GE(lines.size(), 9u) << c.value;
        // per vertex: blue along the normal, red along the first tangent,
        // green along the second
        const koVec4 colors[3] = {koVec4(0, 0, 1, 1), koVec4(1, 0, 0, 1), koVec4(0, 1, 0, 1)};
        const koVec3 dirs[3] = {koVec3(0, 0, 1), koVec3(1, 0, 0), koVec3(0, 1, 0)};
        for (int v = 0; v < 3; v++) {
            for (int k = 0; k < 3; k++) {
                const DrawnLine& l = lines[v * 3 + k];
                // The recorded points are in the entity's local space, as the 10 unit move is left
                // to the matrix. The labels further down are the opposite case.
                EXPECT_EQ(l.a, meshes[0]->verts[v].position) << c.value;
                EXPECT_TRUE(l.b.Compare(l.a + c.length * dirs[k], 1e-5f)) << c.value << " vertex " << v;
                EXPECT_EQ(l.color, colors[k]) << c.value;
            }
        }
        // the labels: vertex numbers in white, the triangle number in cyan,
        // in world space (the entity is moved 10 along x)
        bool white = false, cyan = false, inWorld = true;
        // Lines from 9 on can only be labels. The corners have x of 0 or 4, so local-space labels
        // would fall well below 9, while world-space ones lie past it. With no labels the loop
        // does not run and inWorld stays true.
        for (size_t i = 9; i < lines.size(); i++) {
            white |= lines[i].color == koVec4(1, 1, 1, 1);
            cyan |= lines[i].color == koVec4(0, 1, 1, 1);
            inWorld &= lines[i].a.x > 9.0f;
        }
        EXPECT_EQ(lines.size() > 9, c.numbers) << c.value;
        EXPECT_EQ(white, c.numbers) << c.value;
        EXPECT_EQ(cyan, c.numbers) << c.value;
        EXPECT_TRUE(inWorld) << c.value;
        // depth test off unless asked for, stencil and depth test on after
        EXPECT_TRUE(Called("Disable", {GL_DEPTH_TEST})) << c.value;
        EXPECT_EQ(gl.calls.back().name, std::string("Enable"));
        EXPECT_TRUE(Called("Enable", {GL_STENCIL_TEST})) << c.value;
    }
    // At zero the tool must return before touching GL at all, even to change state.
    gl.Clear();
    r_showNormals.SetFloat(0.0f);
    RB_ShowNormals(surfaces.data(), 1);
    EXPECT_TRUE(gl.calls.empty());
}

TEST_F(DebugGeometryTest, TexturePolarityColoursEachTriangleByItsTextureAreaSign) {
    // The sign comes from the cross product of the two st edges. Edges (0,1) and (1,0) give 0 * 0
    // - 1 * 1 = -1, hence red. The last two rows bracket the cut between blue and green for small
    // positive areas: 0.01 * 0.005 is below it, 0.02 * 0.01 above.
    const struct {
        koVec2 st[3];
        koVec4 color;
    } cases[] = {
        {{koVec2(0, 0), koVec2(1, 0), koVec2(0, 1)}, koVec4(0, 1, 0, 0.5f)},           // positive area
        {{koVec2(0, 0), koVec2(0, 1), koVec2(1, 0)}, koVec4(1, 0, 0, 0.5f)},           // mirrored
        {{koVec2(0, 0), koVec2(1, 1), koVec2(2, 2)}, koVec4(0, 0, 1, 0.5f)},           // degenerate
        {{koVec2(0, 0), koVec2(0.01f, 0), koVec2(0, 0.005f)}, koVec4(0, 0, 1, 0.5f)},  // 0.00005
        {{koVec2(0, 0), koVec2(0.02f, 0), koVec2(0, 0.01f)}, koVec4(0, 1, 0, 0.5f)},   // 0.0002
    };
    std::vector<koDrawVert> verts;
    std::vector<int> indexes;
    for (const auto& c : cases) {
        // Each triangle gets its own three vertices, so no st is shared between cases. The
        // positions lie on one line, which shows that the colour depends on st and not on the
        // shape in space.
        for (int k = 0; k < 3; k++) {
            indexes.push_back(static_cast<int>(verts.size()));
            verts.push_back(Vert(koVec3(static_cast<float>(k), 0, 0), c.st[k]));
        }
    }
    AddMesh(verts, indexes);
    r_showTexturePolarity.SetBool(true);
    RB_ShowTexturePolarity(surfaces.data(), 1);
    const std::vector<koGLCall> colors = gl.Named("Color4f");
    // One colour call per triangle, in index order, is what lets the loop pair colours with cases
    // by position.
    ASSERT_EQ(colors.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        const koVec4& want = cases[i].color;
        EXPECT_EQ(koVec4(colors[i].args[0], colors[i].args[1], colors[i].args[2], colors[i].args[3]), want)
            << "triangle " << i;
    }
    EXPECT_EQ(gl.Named("Vertex3fv").size(), 3 * std::size(cases));
    EXPECT_TRUE(Called("DisableClientState", {GL_TEXTURE_COORD_ARRAY}));
    EXPECT_TRUE(Called("Disable", {GL_STENCIL_TEST}));
}

TEST_F(DebugGeometryTest, TangentSpaceColoursByTheChosenVector) {
    koDrawVert v = Vert(koVec3(0, 0, 0));
    v.tangents[0].Set(1, 0, 0);
    v.tangents[1].Set(0, -1, 0);
    v.normal.Set(0, 0, 1);
    AddMesh({v, v, v}, {0, 1, 2});
    // A component c in -1..1 becomes 0.5 + 0.5 * c, with alpha fixed at one half. The second
    // tangent (0, -1, 0) therefore turns into (0.5, 0, 0.5).
    const struct {
        int mode;
        koVec4 color;
    } cases[] = {
        {1, koVec4(1, 0.5f, 0.5f, 0.5f)}, {2, koVec4(0.5f, 0, 0.5f, 0.5f)}, {3, koVec4(0.5f, 0.5f, 1, 0.5f)}};
    for (const auto& c : cases) {
        gl.Clear();
        cvarSystem->SetCVarInteger("r_showTangentSpace", c.mode);
        RB_ShowTangentSpace(surfaces.data(), 1);
        const std::vector<koGLCall> colors = gl.Named("Color4f");
        // Colour is given per index here, not per triangle as in the polarity tool. The three
        // vertices are identical, so checking the last colour is enough.
        ASSERT_EQ(colors.size(), 3u) << c.mode;
        EXPECT_EQ(koVec4(colors[2].args[0], colors[2].args[1], colors[2].args[2], colors[2].args[3]), c.color)
            << c.mode;
    }
    cvarSystem->SetCVarInteger("r_showTangentSpace", 0);
}

TEST_F(DebugGeometryTest, EdgesShowOpenBordersAndDanglingSilhouetteEdges) {
    // an open quad of two triangles sharing the diagonal 0-2
    Mesh& quad =
        AddMesh({Vert(koVec3(0, 0, 0)), Vert(koVec3(1, 0, 0)), Vert(koVec3(1, 1, 0)), Vert(koVec3(0, 1, 0))},
                {0, 1, 2, 0, 2, 3});
    // silhouette edges: one shared by both triangles, one with a single
    // triangle (its second is the triangle count, 2)
    quad.silEdges = {{0, 1, 0, 2}, {0, 2, 0, 1}};
    // A record holds two triangles, then two vertices: {0, 2, 0, 1} is triangle 0 with no partner,
    // along vertices 0 and 1. The pointer is taken after the assignment, which may allocate new
    // storage.
    quad.tri.silEdges = quad.silEdges.data();
    quad.tri.numSilEdges = 2;
    r_showEdges.SetBool(true);
    RB_ShowEdges(surfaces.data(), 1);
    std::vector<DrawnLine> yellow, red;
    for (const DrawnLine& l : Lines()) {
        (l.color == koVec4(1, 1, 0, 1) ? yellow : red).push_back(l);
    }
    // The two triangles have six sides between them; the diagonal is used by both and drops out,
    // leaving the four outer borders.
    ASSERT_EQ(yellow.size(), 4u);
    for (const DrawnLine& l : yellow) {
        // never the diagonal
        EXPECT_FALSE((l.a == koVec3(0, 0, 0) && l.b == koVec3(1, 1, 0)) ||
                     (l.b == koVec3(0, 0, 0) && l.a == koVec3(1, 1, 0)));
    }
    // Whatever was not yellow landed in this list, so a line in an unexpected colour breaks either
    // this count or the colour check below.
    ASSERT_EQ(red.size(), 1u);
    EXPECT_EQ(red[0].color, koVec4(1, 0, 0, 1));
    EXPECT_EQ(red[0].a, koVec3(0, 0, 0));
    EXPECT_EQ(red[0].b, koVec3(1, 0, 0));
    EXPECT_TRUE(Called("Disable", {GL_DEPTH_TEST}));
    // Unlike the polarity tool, this one leaves the stencil test as it found it.
    EXPECT_FALSE(Called("Disable", {GL_STENCIL_TEST}));
    EXPECT_EQ(gl.calls.back().name, std::string("Enable"));

    // a closed cube has no open edge
    gl.Clear();
    std::vector<koDrawVert> corners;
    // The bits of i are the x, y and z of the corner, so corner 5 is (1, 0, 1).
    for (int i = 0; i < 8; i++) {
        corners.push_back(Vert(koVec3(i & 1, (i >> 1) & 1, (i >> 2) & 1)));
    }
    // Corners run around each face in a consistent winding, so every cube edge is walked once in
    // each direction: 0 to 2 in the first face, 2 to 0 in the fifth. Reversing one face would
    // break that pairing.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<int> cube;
    for (const auto& f : faces) {
        cube.insert(cube.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
    }
    // Only the list is emptied, so the quad is no longer drawn but its mesh stays alive.
    surfaces.clear();
    AddMesh(corners, cube);
    RB_ShowEdges(surfaces.data(), 1);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(gl.Named("Vertex3fv").size(), 0u);
}

// Shadow volume indexes the silhouette tool draws from, caught at the draw.
std::vector<int> drawnSilhouette;
// Stands in for glDrawElements. It has to be a plain function to fit the dispatch slot, which is
// why its result goes to a global.
void GLAPIENTRY CatchLines(GLenum mode, GLsizei count, GLenum, const void* indices) {
    if (mode == GL_LINES) {
        // The last argument is read as an address of ints in main memory. This works only while
        // the tool draws without an index buffer bound and with int indexes.
        const int* first = static_cast<const int*>(indices);
        drawnSilhouette.insert(drawnSilhouette.end(), first, first + count);
    }
}

TEST_F(DebugGeometryTest, SilhouetteLinesJoinTheEvenCornersOfTrianglesWithOneOddCorner) {
    // The last row would give the line {2, 0} by the odd-corner rule alone, as 9 is its only odd
    // corner. It is empty because 9 is not below the six shadow vertices.
    const struct {
        int corners[3];
        std::vector<int> line;
    } cases[] = {
        {{0, 2, 3}, {0, 2}},  // third odd: first and second
        {{0, 3, 2}, {0, 2}},  // second odd: first and third
        {{1, 2, 4}, {}},      // first odd: nothing
        {{0, 2, 4}, {}},      // none odd
        {{0, 1, 3}, {}},      // two odd
        {{2, 0, 9}, {}},      // past the shadow vertexes
    };
    shadowCache_s shadowVerts[6] = {};
    vertCache_s block = {};
    // A vertex cache block backed by main memory makes the vertex pointer a real address, which
    // the check after the draw compares with this array.
    block.systemMemory = reinterpret_cast<unsigned char*>(shadowVerts);
    block.size = sizeof(shadowVerts);
    block.state = BLOCK_STATIC;
    for (const auto& c : cases) {
        Mesh shadow;
        shadow.indexes.assign(c.corners, c.corners + 3);
        shadow.tri.indexes = shadow.indexes.data();
        shadow.tri.numIndexes = 3;
        shadow.tri.numVerts = 6;
        shadow.tri.shadowBlock = &block;
        shadow.surf.geo = &shadow.tri;
        shadow.surf.space = &entity;
        shadow.surf.scissorRect = view.scissor;
        // The tool finds its surface through the view's light list, so one light with a single
        // global shadow surface is the whole input.
        viewLight_s light = {};
        light.globalShadows = &shadow.surf;
        view.viewLights = &light;

        gl.Clear();
        // Replaces the recorder's own entry, so these draws reach CatchLines instead of the
        // recording; the other calls are still recorded.
        gld.DrawElements = CatchLines;
        drawnSilhouette.clear();
        r_showSilhouette.SetBool(true);
        RB_ShowSilhouette();
        EXPECT_EQ(drawnSilhouette, c.line) << c.corners[0] << " " << c.corners[1] << " " << c.corners[2];
        // The vertex source matters only if something was drawn. The stride of 16 is four packed
        // floats.
        if (!c.line.empty()) {
            EXPECT_TRUE(
                Called("VertexPointer",
                       {4, GL_FLOAT, 16, static_cast<double>(reinterpret_cast<uintptr_t>(shadowVerts))}));
        }
        // The light is local to this pass of the loop, so the view must not keep pointing at it.
        view.viewLights = nullptr;
    }
}

TEST_F(DebugGeometryTest, TextureVectorsPointAlongIncreasingSAndT) {
    // s grows along -y and t along +z over this triangle
    Mesh& m = AddMesh({Vert(koVec3(0, 0, 0), koVec2(0, 0)), Vert(koVec3(0, -2, 0), koVec2(1, 0)),
                       Vert(koVec3(0, 0, 4), koVec2(0, 1))},
                      {0, 1, 2, 0, 0, 0});  // the second triangle has no texture area
    koPlane planes[2];
    // The normal is supplied, not derived from the vertices, and there is one plane per triangle,
    // the flat one included. It decides which way the lines are lifted off the face.
    planes[0].SetNormal(koVec3(1, 0, 0));
    planes[1].SetNormal(koVec3(1, 0, 0));
    m.tri.facePlanes = planes;
    r_showTextureVectors.SetFloat(3.0f);
    RB_ShowTextureVectors(surfaces.data(), 1);
    const std::vector<DrawnLine> lines = Lines();
    // One s line and one t line from the first triangle; the second has three equal corners and
    // adds none.
    ASSERT_EQ(lines.size(), 2u);
    // The lines start at the centroid, here (0, -2/3, 4/3), moved 0.1 along the face normal.
    const koVec3 start = koVec3(0, -2, 4) * (1.0f / 3.0f) + koVec3(0.1f, 0, 0);
    EXPECT_TRUE(lines[0].a.Compare(start, 1e-5f));
    // The length is the variable's value whatever the texture scale: s takes 2 units to grow by 1,
    // yet the line is 3 long.
    EXPECT_TRUE(lines[0].b.Compare(start + koVec3(0, -3, 0), 1e-5f));
    EXPECT_EQ(lines[0].color, koVec4(1, 0, 0, 1));
    EXPECT_TRUE(lines[1].b.Compare(start + koVec3(0, 0, 3), 1e-5f));
    EXPECT_EQ(lines[1].color, koVec4(0, 1, 0, 1));

    // no face planes, nothing drawn
    gl.Clear();
    m.tri.facePlanes = nullptr;
    RB_ShowTextureVectors(surfaces.data(), 1);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(DebugGeometryTest, ToolsSkipSurfacesWithoutCpuVertexesAndBadIndexes) {
    Mesh& empty = AddMesh({}, {0, 1, 2});
    // The index list stays in place, so a tool that looked only at the index count would read
    // through the null pointer.
    empty.tri.verts = nullptr;
    AddMesh({Vert(koVec3(0, 0, 0)), Vert(koVec3(1, 0, 0)), Vert(koVec3(0, 1, 0))}, {0, 1, 7, 0, 1, 2});
    r_showTexturePolarity.SetBool(true);
    r_showEdges.SetBool(true);
    r_showNormals.SetFloat(-1.0f);
    // The recording is not cleared between the three tools, so their vertices add up: 3 corners, 3
    // edges of 2 points and 9 normal lines of 2 points make 27 before labels.
    RB_ShowTexturePolarity(surfaces.data(), 2);
    RB_ShowEdges(surfaces.data(), 2);
    RB_ShowNormals(surfaces.data(), 2);
    // the good triangle: three polarity corners, three open edges, three
    // vertexes' normal lines, then labels
    EXPECT_GT(gl.Named("Vertex3fv").size(), 3u + 6u + 18u);
}

TEST_F(DebugGeometryTest, ViewEntitiesPrintTheirIndexesOrDrawTheirBounds) {
    koRenderEntityLocal first, second;
    first.index = 4;
    second.index = 11;
    first.referenceBounds = koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1));
    second.referenceBounds.Clear();  // empty: nothing drawn
    // The tool walks the next pointers, so the printed order is the list order, 4 and then 11. The
    // entity with empty bounds is still printed.
    viewEntity_s a = entity, b = entity;
    a.entityDef = &first;
    a.next = &b;
    b.entityDef = &second;
    r_showViewEntitys.SetInteger(2);
    RB_ShowViewEntitys(&a);
    EXPECT_EQ(services.common.printed, "view entities: 4 11 \n");
    EXPECT_TRUE(gl.calls.empty());

    services.common.Clear();
    r_showViewEntitys.SetInteger(1);
    RB_ShowViewEntitys(&a);
    EXPECT_EQ(services.common.printed, "");
    // one box: two loops of four corners and four vertical edges, in yellow
    EXPECT_EQ(gl.Named("Vertex3fv").size(), 16u);
    EXPECT_TRUE(Called("Color3f", {1, 1, 0}));
    EXPECT_TRUE(Called("Disable", {GL_SCISSOR_TEST}));
    // The scissor test is left off afterwards, so code that draws next has to set it again if it
    // needs it.
    EXPECT_FALSE(Called("Enable", {GL_SCISSOR_TEST}));
    EXPECT_TRUE(Called("Enable", {GL_DEPTH_TEST}));
}

TEST_F(DebugGeometryTest, TrianglesAsLinesFollowTheSilhouetteIndexes) {
    Mesh& m = AddMesh({Vert(koVec3(0, 0, 0)), Vert(koVec3(1, 0, 0)), Vert(koVec3(0, 1, 0))}, {0, 1, 2});
    int sil[3] = {0, 0, 2};  // the silhouette list merges vertexes 0 and 1
    m.tri.silIndexes = sil;
    RB_T_RenderTriangleSurfaceAsLines(&m.surf);
    // The lines join silhouette corners 0-0, 0-2 and 2-0. Had the ordinary indexes been used, the
    // first line would end at (1, 0, 0) and not at its own start.
    const std::vector<DrawnLine> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].a, koVec3(0, 0, 0));
    EXPECT_EQ(lines[0].b, koVec3(0, 0, 0));
    EXPECT_EQ(lines[1].b, koVec3(0, 1, 0));
    EXPECT_EQ(lines[2].a, koVec3(0, 1, 0));
}

// ---------------------------------------------------------------------------
// Tools that ask the render world: lights, portals, the surface under the
// crosshair. Two rooms joined by one portal at x = 100.

const char* const twoRooms =
    "PROC \"4\"\n\n1105723392\n\n"
    "model { \"_area0\" 1 0\n"
    "{ \"textures/a\" 3 3 ( 10 10 10 0 0 0 0 1 ) ( 90 10 10 1 0 0 0 1 ) ( 10 90 10 0 1 0 0 1 ) 0 1 2 }\n}\n"
    "model { \"_area1\" 1\n"
    "{ \"textures/b\" 3 3 ( 110 10 50 0 0 0 0 1 ) ( 190 10 50 1 0 0 0 1 ) ( 110 90 50 0 1 0 0 1 ) 0 1 2 "
    "}\n}\n"
    "interAreaPortals { 2 1\n"
    "4 0 1 ( 100 20 20 ) ( 100 80 20 ) ( 100 80 80 ) ( 100 20 80 )\n}\n"
    "nodes { 1\n( 1 0 0 -100 ) -2 -1\n}\n";

// Owns a real world loaded from the map text above. Recorders are created inside the tests, so
// calls made while loading stay out of the recordings.
class DebugWorldToolsTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        koRenderSystemTest::SetUp();
        fs.Put("maps/rooms.proc", twoRooms);
        world = new koRenderWorldLocal;
        // If loading fails the test body is skipped but TearDown still runs and deletes the world.
        ASSERT_TRUE(world->InitFromMap("maps/rooms"));
        view = viewDef_s();
        view.renderWorld = world;
        view.viewport = {0, 0, 63, 63, 0, 1};
        view.scissor = view.viewport;
        view.viewEntitys = &view.worldSpace;
        view.renderView.viewAxis.Identity();
        backEnd = {};
        backEnd.view = &view;
        // Drops anything printed during loading, because the light test compares the complete
        // printed text.
        services.common.Clear();
    }
    void TearDown() override {
        backEnd = {};
        tr.primaryWorld = nullptr;
        // A test may have pointed this at a view on its own stack, which is gone by now.
        tr.primaryView = nullptr;
        RB_ClearDebugText(0);
        // The world goes before the base fixture shuts down the render system it was created
        // under.
        delete world;
        koRenderSystemTest::TearDown();
    }
    koRenderWorldLocal* world = nullptr;
    viewDef_s view = viewDef_s();
};

TEST_F(DebugWorldToolsTest, LightsPrintTheirWorldIndexesMarkingThoseTheViewIsInside) {
    koRenderLightLocal lamp, torch, stray;
    // The empty first slot pushes the lamp to index 1 and the torch to 2, so a printed number is a
    // position in the world's list and not in the view's.
    world->lightDefs.Append(nullptr);
    world->lightDefs.Append(&lamp);
    world->lightDefs.Append(&torch);
    viewLight_s lights[3] = {};
    lights[0].lightDef = &torch;
    lights[0].insideLight = true;
    lights[0].next = &lights[1];
    lights[1].lightDef = &lamp;
    lights[1].next = &lights[2];
    lights[2].lightDef = &stray;  // not in the world's list
    // The view lists torch, lamp and stray in that order, which gives 2 in brackets for being
    // inside, then 1, then -1 for a light the world does not know.
    view.viewLights = lights;
    koRecordingGLDispatch gl;
    r_showLights.SetInteger(1);
    RB_ShowLights();
    EXPECT_EQ(services.common.printed, "volumes: [2] 1 -1  = 3 total\n");
    // printing only: no volume is drawn
    EXPECT_TRUE(gl.Named("Begin").empty());
    EXPECT_TRUE(gl.Named("DrawElements").empty());

    // with volumes, each light's frustum triangles filled, then outlined
    services.common.Clear();
    gl.Clear();
    koDrawVert verts[3];
    memset(verts, 0, sizeof(verts));
    int indexes[3] = {0, 1, 2};
    srfTriangles_s frustum = {};
    frustum.numVerts = 3;
    frustum.verts = verts;
    frustum.numIndexes = 3;
    frustum.indexes = indexes;
    lamp.frustumTris = &frustum;
    r_showLights.SetInteger(3);
    RB_ShowLights();
    EXPECT_EQ(services.common.printed, "volumes: [2] 1 -1  = 3 total\n");
    // Only the lamp has frustum triangles, so the two blocks are its fill and its outline; the
    // other two lights add nothing.
    EXPECT_EQ(gl.Named("Begin").size(), 2u);
    EXPECT_TRUE(gl.Text().find("Color4f(0, 0, 1, 0.25)") != std::string::npos) << gl.Text();
    // The lamp and the world outlive these stack objects or hold pointers to them, so the links
    // are cut before either is destroyed.
    lamp.frustumTris = nullptr;
    world->lightDefs.Clear();
}

TEST_F(DebugWorldToolsTest, PortalsAreOutlinedGreenWhenTheViewPassedThemElseRed) {
    const struct {
        bool area1Seen;
        size_t loops;
        const char* color;
    } cases[] = {{true, 2, "Color3f(0, 1, 0)"}, {false, 1, "Color3f(1, 0, 0)"}};
    for (const auto& c : cases) {
        world->portalAreas[0].lastViewCount = tr.viewNumber;
        // An area counts as seen when its stamp equals the current view number; one less marks it
        // as last seen in an earlier view.
        world->portalAreas[1].lastViewCount = c.area1Seen ? tr.viewNumber : tr.viewNumber - 1;
        koRecordingGLDispatch gl;
        r_showPortals.SetBool(true);
        RB_ShowPortals();
        const std::vector<koGLCall> begins = gl.Named("Begin");
        // A portal is outlined once from each seen area. With both seen it gets two loops, both
        // green; with only area 0 seen it gets one, red because the far side was not reached.
        ASSERT_EQ(begins.size(), c.loops) << c.area1Seen;
        EXPECT_EQ(begins[0].args[0], GL_LINE_LOOP);
        EXPECT_EQ(gl.Named("Vertex3fv").size(), 4 * c.loops);
        EXPECT_TRUE(gl.Text().find(c.color) != std::string::npos) << gl.Text();
        EXPECT_EQ(gl.Named("Vertex3fv")[0].args[0], 100.0);
        // drawn over everything, depth test back on after
        EXPECT_EQ(gl.calls.back().name, std::string("Enable"));
        EXPECT_EQ(gl.calls.back().args[0], GL_DEPTH_TEST);
        EXPECT_EQ(RB_NumDebugLoops(), 0) << "the view's loops are drawn once";
    }
}

TEST_F(DebugWorldToolsTest, TheFrontEndQueuesPortalOutlinesWithoutCallingGL) {
    world->portalAreas[0].lastViewCount = tr.viewNumber;
    world->portalAreas[1].lastViewCount = tr.viewNumber;
    {
        // This recorder lives only for the queueing step, so the one created later holds nothing
        // but the drawing.
        koRecordingGLDispatch gl;
        world->ShowPortals();
        EXPECT_TRUE(gl.calls.empty()) << gl.Text();
    }
    EXPECT_EQ(RB_NumDebugLoops(), 2);
    koRecordingGLDispatch gl;
    // Drawing also empties the queue, so a second call would not repeat these loops.
    RB_DrawDebugLoops();
    EXPECT_EQ(gl.Named("Begin").size(), 2u);
    EXPECT_EQ(RB_NumDebugLoops(), 0);
}

TEST_F(DebugWorldToolsTest, SurfaceInfoNamesTheModelAndMaterialUnderTheCrosshair) {
    viewDef_s primary = viewDef_s();
    // (30, 30) lies inside the triangle with corners (10, 10), (90, 10) and (10, 90), so a ray
    // going up from here hits it at (30, 30, 10).
    primary.renderView.viewOrigin.Set(30, 30, -100);
    // looking straight up at the face of room A's triangle at z = 10
    primary.renderView.viewAxis[0].Set(0, 0, 1);
    primary.renderView.viewAxis[1].Set(0, 1, 0);
    primary.renderView.viewAxis[2].Set(1, 0, 0);
    tr.primaryWorld = world;
    tr.primaryView = &primary;
    RB_ClearDebugText(0);
    koRecordingGLDispatch gl;
    r_showSurfaceInfo.SetBool(true);
    // No surfaces are passed: the tool traces a ray through the primary world from the primary
    // view, so both must be set first.
    RB_ShowSurfaceInfo(nullptr, 0);
    ASSERT_EQ(RB_NumDebugText(), 2);
    const debugTextRec_t* model = RB_GetDebugText(0);
    const debugTextRec_t* material = RB_GetDebugText(1);
    EXPECT_STREQ(model->text.c_str(), "_area0");
    // The model name sits 12 units from the hit along the view's up axis, which is +x here, so 30
    // becomes 42. The material name is at the hit itself.
    EXPECT_TRUE(model->origin.Compare(koVec3(42, 30, 10), 1e-3f));
    EXPECT_EQ(model->color, koVec4(1, 0, 0, 1));
    EXPECT_STREQ(material->text.c_str(), "textures/a");
    EXPECT_TRUE(material->origin.Compare(koVec3(30, 30, 10), 1e-3f));
    EXPECT_EQ(material->color, koVec4(0, 0, 1, 1));
    EXPECT_FLOAT_EQ(material->scale, 0.35f);
    EXPECT_EQ(material->align, 1);
    EXPECT_FALSE(material->depthTested);

    // looking away adds nothing
    RB_ClearDebugText(0);
    // From z = -100 a ray going down moves away from both rooms and hits nothing, so the queue
    // stays empty.
    primary.renderView.viewAxis[0].Set(0, 0, -1);
    RB_ShowSurfaceInfo(nullptr, 0);
    EXPECT_EQ(RB_NumDebugText(), 0);
}

}  // namespace
