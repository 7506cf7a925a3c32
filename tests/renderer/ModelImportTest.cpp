/*
 * Builds small ASE, LightWave, Maya and raw height-field files, mostly as text or bytes in memory,
 * loads them through the renderer's importers and compares the resulting surfaces with values
 * worked out by hand. A typical test puts the file into the fixture's file system, calls
 * InitFromFile on a fresh koRenderModelStatic, then reads the surfaces back. A few go one layer
 * lower, to ASE_Parse and lwGetObject, where the parsed data itself has to be changed or
 * inspected, and those free what they parsed. For vertex welding and corner normals the expected
 * results come from a second, plainer computation written here. Console variables are shared state
 * that steers welding and merging, so tests that change them put them back.
 */
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library/HashIndex.h"
#include "library/Heap.h"
#include "library/math/Random.h"
#include "library/simd/Simd.h"
#include "renderer/LwoBytes.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderSystemFixture.h"
#include "renderer/models/Model_ase.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/Model_lwo.h"
#include "renderer/models/tr_trisurf.h"

namespace {

// Failures are observed in two ways: messages pile up in services.common, and an import error also
// surfaces as a koException that the test has to expect.
class ModelImportTest : public koRenderSystemTest {
protected:
    void TearDown() override {
        // Restored here and not at the end of the tests that change it, because a failing ASSERT
        // leaves the test body at once while TearDown still runs. A leftover 0 would change the
        // surface counts other tests expect.
        cvarSystem->SetCVarInteger("r_mergeModelSurfaces", 1);
        koRenderSystemTest::TearDown();
    }

    // Reads a file from the test data directory on disk, in binary mode so that line ends arrive
    // unchanged. A file that can't be opened gives an empty string, not an error at this point.
    static std::string DataFile(const char* name) {
        std::ifstream in(std::string(TW_TEST_DATA_DIR) + "/renderer/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Compares the whole message, not a part of it, so the expected text must include the file
    // name exactly. It searches all warnings collected so far, including those of earlier loads in
    // the same test.
    bool Warned(const std::string& text) const {
        for (const std::string& w : services.common.warnings) {
            if (w == text) {
                return true;
            }
        }
        return false;
    }
};

// An ASE text of one material and objects of triangles, each triangle three
// (x, y, z) corners, optional per-corner normals.
std::string AseText(const std::vector<std::vector<koVec3>>& objects, const char* material = "textures/a",
                    const std::vector<koVec3>& normals = {}) {
    // No two faces share a vertex here: face f takes corners 3f, 3f + 1 and 3f + 2, so with 6
    // corners the second face is 3, 4, 5. Any sharing seen in a loaded model therefore comes from
    // the converter's welding. Corners past the last multiple of three are listed but used by no
    // face.
    std::ostringstream s;
    s << "*MATERIAL_LIST { *MATERIAL 0 { *MAP_DIFFUSE { *BITMAP \"/x/base/" << material << "\" } } }\n";
    for (const std::vector<koVec3>& corners : objects) {
        const int n = static_cast<int>(corners.size());
        s << "*GEOMOBJECT { *NODE_TM { *TM_ROW0 1 0 0 *TM_ROW1 0 1 0 *TM_ROW2 0 0 1 }\n*MESH {\n";
        s << "*MESH_NUMVERTEX " << n << " *MESH_NUMFACES " << n / 3 << "\n*MESH_VERTEX_LIST {\n";
        for (int i = 0; i < n; i++) {
            s << "*MESH_VERTEX " << i << " " << corners[i].x << " " << corners[i].y << " " << corners[i].z
              << "\n";
        }
        s << "}\n*MESH_FACE_LIST {\n";
        for (int f = 0; f < n / 3; f++) {
            s << "*MESH_FACE " << f << ": A: " << f * 3 << " B: " << f * 3 + 1 << " C: " << f * 3 + 2
              << " AB: 1\n";
        }
        s << "}\n";
        // The same normals are written for each object and are indexed by corner, so the list
        // needs at least as many entries as the largest object has face corners.
        if (!normals.empty()) {
            s << "*MESH_NORMALS {\n";
            for (int f = 0; f < n / 3; f++) {
                s << "*MESH_FACENORMAL " << f << " 0 0 1\n";
                for (int k = 0; k < 3; k++) {
                    const koVec3& nv = normals[f * 3 + k];
                    s << "*MESH_VERTEXNORMAL " << f * 3 + k << " " << nv.x << " " << nv.y << " " << nv.z
                      << "\n";
                }
            }
            s << "}\n";
        }
        s << "}\n*MATERIAL_REF 0 }\n";
    }
    return s.str();
}

// A right triangle with legs of 10 in the plane z = 0. Shifting by dx moves all three corners by
// the same distance, so two such triangles either weld at every corner or at none.
std::vector<koVec3> Tri(float dx = 0) {
    return {koVec3(dx, 0, 0), koVec3(10 + dx, 0, 0), koVec3(dx, 10, 0)};
}

TEST_F(ModelImportTest, HandWrittenCubeLoadsWithItsSurfaces) {
    fs.Put("models/cube.ase", DataFile("cube.ase"));
    koRenderModelStatic model;
    model.InitFromFile("models/cube.ase");
    ASSERT_FALSE(model.IsDefaultModel());
    ASSERT_EQ(model.NumSurfaces(), 2);
    EXPECT_EQ(model.Surface(0)->shader, Material("textures/a"));
    EXPECT_EQ(model.Surface(1)->shader, Material("textures/b"));
    // Ten triangles, two for each of five sides, make 30 indexes.
    EXPECT_EQ(model.Surface(0)->geometry->numIndexes, 30);
    // the sides weld to their 8 corners; the lid's 4 corners each keep their own texture coordinate
    EXPECT_EQ(model.Surface(0)->geometry->numVerts, 8);
    EXPECT_EQ(model.Surface(1)->geometry->numVerts, 4);
    // Emptied first so that the searches below see only what Print writes and not messages from
    // loading. The rows give surface number, vertices and triangles, so the 30 indexes of surface
    // 0 show as 10.
    services.common.printed.clear();
    model.Print();
    const std::string& out = services.common.printed;
    EXPECT_NE(out.find(" 0:     8    10 textures/a (smoothed)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 1:     4     2 textures/b\n"), std::string::npos) << out;
}

TEST_F(ModelImportTest, WeldingTolerances) {
    struct Case {
        std::vector<koVec3> second;
        std::vector<koVec3> normals;
        // Expected vertex count. The offsets lie just on either side of the 0.01 position
        // tolerance: at 0.009 the second triangle falls onto the first and 3 vertices remain, at
        // 0.011 all 6 stay.
        int verts;
    } cases[] = {
        {Tri(0.009f), {}, 3},
        {Tri(0.011f), {}, 6},
    };
    for (const Case& c : cases) {
        std::vector<koVec3> corners = Tri();
        corners.insert(corners.end(), c.second.begin(), c.second.end());
        fs.Put("models/weld.ase", AseText({corners}));
        koRenderModelStatic model;
        model.InitFromFile("models/weld.ase");
        ASSERT_EQ(model.NumSurfaces(), 1);
        EXPECT_EQ(model.Surface(0)->geometry->numVerts, c.verts);
    }

    // normals whose dot product is 0.99 share a vertex; 0.97 splits them
    const float dots[] = {0.99f, 0.97f};
    const int verts[] = {3, 6};
    for (int i = 0; i < 2; i++) {
        std::vector<koVec3> corners = Tri();
        corners.insert(corners.end(), corners.begin(), corners.end());
        // Both triangles have equal positions, so only the normals can keep their vertices apart.
        // The first three stay (0, 0, 1) and the loop tilts the other three.
        std::vector<koVec3> normals(6, koVec3(0, 0, 1));
        // Makes (0, s, dot) a unit vector whose dot product with (0, 0, 1) is exactly the wanted
        // value: for 0.99 s is about 0.141, for 0.97 about 0.243.
        const float s = std::sqrt(1 - dots[i] * dots[i]);
        for (int k = 3; k < 6; k++) {
            normals[k] = koVec3(0, s, dots[i]);
        }
        fs.Put("models/normals.ase", AseText({corners}, "textures/a", normals));
        koRenderModelStatic model;
        model.InitFromFile("models/normals.ase");
        ASSERT_EQ(model.NumSurfaces(), 1);
        EXPECT_EQ(model.Surface(0)->geometry->numVerts, verts[i]) << dots[i];
    }
}

koVec3 RandomVec(koRandom& random) {
    return koVec3(random.NextSignedFloat(), random.NextSignedFloat(), random.NextSignedFloat());
}

// The welding as the grid's probes define it, one cell chain at a time: the
// converter must weld every point to the same earlier point.
template <class Vec>
std::vector<int> ReferenceWeld(const Vec* p, int count, float epsilon) {
    // The number of floats in the vector: 3 for positions, 2 for texture coordinates. Each axis is
    // cut into 32 boxes, which gives 32768 or 1024 hash keys.
    constexpr int D = static_cast<int>(sizeof(Vec) / sizeof(float));
    // Clamps to -4..64 before converting, since turning a NaN, an infinity or a huge float into an
    // int is undefined. The negated comparison sends NaN to -4. Between the limits the value is
    // truncated toward zero, so -0.5 lands in box 0, not -1.
    auto cellOf = [](float f) { return !(f > -4.0f) ? -4 : f < 64.0f ? static_cast<int>(f) : 64; };
    Vec mins, maxs, box, half;
    SIMDProcessor->MinMax(mins, maxs, p, count);
    for (int d = 0; d < D; d++) {
        // The margin makes a box at least 128 / 32 = 4 tolerances wide for a positive epsilon,
        // even when all points coincide. Half a box is then at least 2 tolerances, so the probes
        // below, shifted by half a box, cover everything within reach of a finite point.
        mins[d] -= 64.0f * epsilon;
        maxs[d] += 64.0f * epsilon;
        box[d] = (maxs[d] - mins[d]) * (1.0f / 32);
        // The extent can be zero (equal coordinates with a zero tolerance), negative (a negative
        // tolerance) or NaN. Written as a negated comparison, the test catches all three before
        // the value is used as a divisor.
        if (!(box[d] > 0.0f)) {
            box[d] = 1.0f;
        }
        half[d] = box[d] * 0.5f;
    }
    koHashIndex hash(1 << (5 * D), 1024);
    std::vector<int> remap(count);
    for (int i = 0; i < count; i++) {
        const Vec& v = p[i];
        int found = -1;
        // Each bit of j selects the lower or the upper neighbouring box on one axis, so a position
        // probes 8 boxes and a texture coordinate 4. The order matters: when several earlier
        // points are in reach, the first probe that hits decides which one is taken.
        for (int j = 0; j < (1 << D) && found < 0; j++) {
            int key = 0;
            for (int d = 0; d < D; d++) {
                // Packs the boxes as digits in base 32, for a position x * 1024 + y * 32 + z. A
                // box number outside 0..31 can run into the key of another box, so a shared key
                // proves nothing and the distance test below decides.
                key = key * 32 + cellOf((v[d] - mins[d] - half[d]) / box[d]) + ((j >> d) & 1);
            }
            for (int k = hash.First(key); k >= 0 && found < 0; k = hash.Next(k)) {
                bool near = true;
                for (int d = 0; d < D && near; d++) {
                    // The distance is taken per axis, so the reach is a cube and not a ball. A NaN
                    // difference compares false: a NaN coordinate never welds, and neither do two
                    // equal infinities, whose difference is NaN. A negative or NaN tolerance turns
                    // welding off altogether, even for exact repeats.
                    near = std::fabs(p[k][d] - v[d]) <= epsilon;
                }
                // The search ends at the first point in reach, which need not be the nearest.
                found = near ? k : -1;
            }
        }
        // Only points that welded to nothing enter the grid, so a chain of close points can't
        // drift. With tolerance 0.01 and x at 0, 0.009 and 0.018, the second welds to the first,
        // but the third is compared with 0 alone and stays separate.
        if (found < 0) {
            found = i;
            int key = 0;
            for (int d = 0; d < D; d++) {
                // Stored under the box the point really lies in, without the half-box shift that
                // the probes use.
                key = key * 32 + cellOf((v[d] - mins[d]) / box[d]);
            }
            hash.Add(key, i);
        }
        remap[i] = found;
    }
    return remap;
}

// Random points in clusters finer than the tolerances, so that many points
// lie within reach of two or more earlier ones, with exact repeats, far
// points and, where asked, points that are not numbers or infinite. A single
// cluster makes the grid's boxes only a few tolerances wide, so that the
// candidates of a point fall in different probes.
TEST_F(ModelImportTest, WeldingPicksTheSameEarlierPointAsTheGridProbes) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        // The tolerances are kept as text because they go through the console variables, so that
        // "nan" and "1e39" are read the way a user's setting would be.
        const char* slopVertex;
        const char* slopTexCoord;
        float spread;  // cluster size in tolerances
        bool wide;     // eight clusters and far points, else one cluster
        // Mixes NaN, infinities, 1e38 and negative zero into about one point in sixteen.
        bool oddValues;
    } cases[] = {
        {"0.01", "0.001", 3.0f, true, false},  {"0.01", "0.001", 40.0f, true, false},
        {"0.01", "0.001", 3.0f, false, false}, {"0.01", "0.001", 1.5f, false, false},
        {"0", "0", 2.0f, true, false},         {"0.2", "0.05", 6.0f, true, false},
        {"0.01", "0.001", 3.0f, true, true},   {"-1", "nan", 3.0f, true, false},
        {"1e39", "1e39", 3.0f, true, true},
    };
    // The fixed seed gives the same points on every run, so a failing corner can be found again.
    koRandom random(4321);
    // two meshes of different sizes, so the second is welded with what the
    // first left behind
    cvarSystem->SetCVarInteger("r_mergeModelSurfaces", 0);
    // Both sizes are multiples of three, so every vertex belongs to a face: 3000 triangles and
    // 500. With merging off, the two objects of one material stay two surfaces and can be checked
    // one by one.
    const int sizes[2] = {9000, 1500};
    for (const Case& c : cases) {
        cvarSystem->SetCVarString("r_slopVertex", c.slopVertex);
        cvarSystem->SetCVarString("r_slopTexCoord", c.slopTexCoord);
        // The text only serves to get a mesh with the right counts, so all its corners are zero.
        // The real points are written into the parsed mesh afterwards, because printing them would
        // round them to six digits.
        aseModel_s* ase = ASE_Parse(AseText({std::vector<koVec3>(sizes[0], koVec3(0, 0, 0)),
                                             std::vector<koVec3>(sizes[1], koVec3(0, 0, 0))})
                                        .c_str(),
                                    false);
        ASSERT_NE(ase, nullptr);
        ASSERT_EQ(ase->objects.Num(), 2);
        // Counted in units of 0.01 in every row, whatever tolerance the row sets: spread 3 gives
        // offsets scaled by 0.03. Texture coordinates use a tenth of it, matching their tolerance
        // of 0.001.
        const float step = 0.01f * c.spread;
        for (int o = 0; o < 2; o++) {
            aseMesh_s& mesh = ase->objects[o]->mesh;
            const int n = sizes[o];
            ASSERT_EQ(mesh.numVertexes, n);
            // texture vertices: one per corner, faces pointing at their own
            mesh.tvertexes = static_cast<koVec2*>(Mem_Alloc(n * static_cast<int>(sizeof(koVec2))));
            // AseText writes no texture vertices, so the counts have to be set by hand to agree
            // with the array just attached.
            mesh.numTVertexes = n;
            mesh.numTVFaces = mesh.numFaces;
            for (int i = 0; i < n; i++) {
                koVec3& v = mesh.vertexes[i];
                koVec2& t = mesh.tvertexes[i];
                const int kind = random.NextInt() % 16;
                // Exact repeats. Position and texture coordinate are copied from two separately
                // chosen earlier points, so both may weld and still form a new pair. The first
                // point has nothing to copy, and a remainder by zero would follow without the
                // check on i.
                if (kind == 0 && i > 0) {
                    v = mesh.vertexes[random.NextInt() % i];
                    t = mesh.tvertexes[random.NextInt() % i];
                } else if (kind == 1 && c.wide) {
                    v = RandomVec(random) * 1000.0f;
                    t = koVec2(random.NextSignedFloat() * 50.0f, random.NextFloat());
                } else {
                    // In the wide rows the clusters start one unit apart in x, so welding happens
                    // inside a cluster and not between them.
                    const float cluster = c.wide ? static_cast<float>(random.NextInt() % 8) : 0.0f;
                    v = koVec3(cluster, cluster * 0.5f, 0) + RandomVec(random) * step;
                    t = koVec2(cluster * 0.125f + random.NextSignedFloat() * step * 0.1f,
                               random.NextSignedFloat() * step * 0.1f);
                }
                // Kind 2 has already been given an ordinary cluster point above. Only one
                // component of each vector is replaced, so the other axes still look like a
                // possible match.
                if (c.oddValues && kind == 2) {
                    const float odd[] = {nan, inf, -inf, 1e38f, -0.0f};
                    v[random.NextInt() % 3] = odd[random.NextInt() % 5];
                    t[random.NextInt() % 2] = odd[random.NextInt() % 5];
                }
            }
            for (int f = 0; f < mesh.numFaces; f++) {
                for (int k = 0; k < 3; k++) {
                    // Gives each corner its own texture vertex, which lets the check below use
                    // tRemap[i] directly for corner i.
                    mesh.faces[f].tVertexNum[k] = f * 3 + k;
                }
            }
        }

        koRenderModelStatic model;
        // The converter is called directly on the changed mesh, so no file is read. InitEmpty
        // gives the model its name beforehand.
        model.InitEmpty("models/weld.ase");
        ASSERT_TRUE(model.ConvertASEToModelSurfaces(ase));
        ASSERT_EQ(model.NumSurfaces(), 2);
        for (int o = 0; o < 2; o++) {
            const aseMesh_s& mesh = ase->objects[o]->mesh;
            const int n = sizes[o];
            const srfTriangles_s* tri = model.Surface(o)->geometry;
            // The tolerance is read back from the console variable, so the reference works with
            // the parsed number and not with the row's text.
            const std::vector<int> vRemap =
                ReferenceWeld(mesh.vertexes, n, cvarSystem->GetCVarFloat("r_slopVertex"));
            const std::vector<int> tRemap =
                ReferenceWeld(mesh.tvertexes, n, cvarSystem->GetCVarFloat("r_slopTexCoord"));
            // A vertex is one pair of welded position and welded texture vertex, numbered in order
            // of first use: the pairs (0, 0), (1, 1), (0, 0) give the indexes 0, 1, 0.
            std::map<std::pair<int, int>, int> vertexOf;
            std::vector<std::pair<int, int>> verts;
            // Triangles whose corners weld together still keep their three indexes at this stage,
            // so the count equals the number of corners.
            ASSERT_EQ(tri->numIndexes, n) << c.slopVertex;
            for (int i = 0; i < n; i++) {
                const std::pair<int, int> key(vRemap[mesh.faces[i / 3].vertexNum[i % 3]], tRemap[i]);
                auto it = vertexOf.emplace(key, static_cast<int>(verts.size())).first;
                // emplace leaves an existing entry alone, so a stored number equal to the current
                // size means the pair was added just now.
                if (it->second == static_cast<int>(verts.size())) {
                    verts.push_back(key);
                }
                ASSERT_EQ(tri->indexes[i], it->second) << c.slopVertex << " mesh " << o << " corner " << i;
            }
            ASSERT_EQ(tri->numVerts, static_cast<int>(verts.size())) << c.slopVertex;
            for (int i = 0; i < tri->numVerts; i++) {
                // Compared as bytes because a NaN is not equal to itself, while -0 and 0 compare
                // equal although they come from different points.
                ASSERT_EQ(
                    std::memcmp(&tri->verts[i].position, &mesh.vertexes[verts[i].first], sizeof(koVec3)), 0)
                    << c.slopVertex << " mesh " << o << " vertex " << i;
            }
        }
        // Must come after the comparison, which reads the mesh as the source of the expected
        // positions.
        ASE_Free(ase);
    }
    cvarSystem->SetCVarString("r_slopVertex", "0.01");
    cvarSystem->SetCVarString("r_slopTexCoord", "0.001");
}

TEST_F(ModelImportTest, SurfacesMergeByMaterial) {
    // Merging depends on the setting and on the material: textures/a joins only with merging on,
    // and textures/deformed stays two surfaces even then.
    struct Case {
        int merge;
        const char* material;
        int surfaces;
    } cases[] = {{1, "textures/a", 1}, {0, "textures/a", 2}, {1, "textures/deformed", 2}};
    for (const Case& c : cases) {
        cvarSystem->SetCVarInteger("r_mergeModelSurfaces", c.merge);
        // The second triangle stands 50 units away, so nothing welds across the two, and a joined
        // surface has 2 * 3 = 6 indexes.
        fs.Put("models/merge.ase", AseText({Tri(), Tri(50)}, c.material));
        koRenderModelStatic model;
        model.InitFromFile("models/merge.ase");
        ASSERT_EQ(model.NumSurfaces(), c.surfaces) << c.material;
        // Surface ids count up from 0 without gaps, also after a merge.
        EXPECT_EQ(model.Surface(c.surfaces - 1)->id, c.surfaces - 1);
        if (c.surfaces == 1) {
            EXPECT_EQ(model.Surface(0)->geometry->numIndexes, 6);
        }
    }
}

// Many objects of one material join into one surface in file order, and the
// surface is copied once, not once per object: the vertex pool grows by
// about the joined surface, not by every partial join before it.
TEST_F(ModelImportTest, ManyObjectsJoinOnce) {
    const int numObjects = 1000;
    std::vector<std::vector<koVec3>> objects;
    for (int i = 0; i < numObjects; i++) {
        // Each triangle is 10 wide and they start 20 apart, so none touch and all 3000 vertices
        // survive the welding.
        objects.push_back(Tri(20.0f * i));
    }
    fs.Put("models/many.ase", AseText(objects));
    // The pool may already hold memory, so only the difference across the load is judged.
    const triSurfPoolStats_t before = R_TriSurfPoolStats(TRIPOOL_VERTEX);
    koRenderModelStatic model;
    model.InitFromFile("models/many.ase");
    ASSERT_EQ(model.NumSurfaces(), 1);
    const srfTriangles_s* tri = model.Surface(0)->geometry;
    ASSERT_EQ(tri->numIndexes, numObjects * 3);
    ASSERT_EQ(tri->numVerts, numObjects * 3);
    // Samples every 97th object. Its first corner must lie at x = 20 * i, which shows that the
    // objects were joined in file order.
    for (int i = 0; i < numObjects; i += 97) {
        EXPECT_EQ(tri->verts[tri->indexes[i * 3]].position.x, 20.0f * i);
    }
    // The bound allows 8 times the 3000 joined vertices plus 4 MiB. Copying the surface again at
    // each join would pass 3 + 6 + ... + 3000 = 1,501,500 vertices through the pool, about 500
    // times the joined surface.
    const int grown = R_TriSurfPoolStats(TRIPOOL_VERTEX).baseBlockMemory - before.baseBlockMemory;
    EXPECT_LT(grown, 8 * numObjects * 3 * static_cast<int>(sizeof(koDrawVert)) + (4 << 20));
}

TEST_F(ModelImportTest, AseTextureTransformAndBadIndexes) {
    // The @ stands for the third texture index of the only face. There are two texture vertices,
    // so 1 is the last valid index and 2 is the first one past the end.
    const std::string text =
        "*MATERIAL_LIST { *MATERIAL 0 { *MAP_DIFFUSE { *BITMAP \"/x/base/textures/a\" *UVW_U_TILING 2 } } }\n"
        "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 3 *MESH_NUMFACES 1\n"
        "*MESH_VERTEX_LIST { *MESH_VERTEX 0 0 0 0 *MESH_VERTEX 1 1 0 0 *MESH_VERTEX 2 0 1 0 }\n"
        "*MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1\n }\n"
        "*MESH_NUMTVERTEX 2 *MESH_TVERTLIST { *MESH_TVERT 0 0.25 1 0 *MESH_TVERT 1 0 1 0 }\n"
        "*MESH_NUMTVFACES 1 *MESH_TFACELIST { *MESH_TFACE 0 0 1 @ } } *MATERIAL_REF 0 }\n";
    std::string good = text;
    good.replace(good.find('@'), 1, "1");
    fs.Put("models/tex.ase", good);
    koRenderModelStatic model;
    model.InitFromFile("models/tex.ase");
    ASSERT_EQ(model.NumSurfaces(), 1);
    // The largest u in the file is 0.25, and the tiling of 2 doubles it to 0.5. If the transform
    // were ignored, 0.25 would be found.
    float maxS = 0;
    for (int i = 0; i < model.Surface(0)->geometry->numVerts; i++) {
        maxS = std::max(maxS, model.Surface(0)->geometry->verts[i].texCoord.x);
    }
    EXPECT_FLOAT_EQ(maxS, 0.5f);

    std::string bad = text;
    bad.replace(bad.find('@'), 1, "2");
    fs.Put("models/bad.ase", bad);
    koRenderModelStatic broken;
    // A bad index ends the load with an exception and does not fall back to the default model. The
    // message is recorded before the throw, which is why it can be read afterwards.
    EXPECT_THROW(broken.InitFromFile("models/bad.ase"), koException);
    EXPECT_EQ(services.common.errors.back(),
              "ConvertASEToModelSurfaces: bad tex coord index in ASE file models/bad.ase");
}

TEST_F(ModelImportTest, LightWaveFilesOfBothForms) {
    koLwoBytes points;
    // Four corners of a square in the file's x and y, with z at 0. Both file forms below reuse
    // them.
    const float p[4][3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}};
    for (const auto& v : p) {
        points.F4(v[0]).F4(v[1]).F4(v[2]);
    }
    koLwoBytes chunks;
    // Polygon 0 is a triangle with tag 0; polygon 1, a quad, and polygon 2, a triangle, have tag
    // 1. The PTAG list holds pairs of polygon and tag. The texture map covers only point 1 and the
    // colour map only point 2, so the other points show the fallback values. No SURF chunk is
    // given, so both surfaces are defaults made from the tags.
    chunks.Chunk("TAGS", koLwoBytes().S0("textures/a").S0("textures/b"))
        .Chunk("LAYR", koLwoBytes().U2(0).U2(0).F4(0).F4(0).F4(0).S0(""))
        .Chunk("PNTS", points)
        .Chunk("POLS", koLwoBytes()
                           .ID("FACE")
                           .U2(3)
                           .VX(0)
                           .VX(1)
                           .VX(2)
                           .U2(4)
                           .VX(0)
                           .VX(1)
                           .VX(3)
                           .VX(2)
                           .U2(3)
                           .VX(1)
                           .VX(3)
                           .VX(2))
        .Chunk("PTAG", koLwoBytes().ID("SURF").VX(0).VX(0).VX(1).VX(1).VX(2).VX(1))
        .Chunk("VMAP", koLwoBytes().ID("TXUV").U2(2).S0("uv").VX(1).F4(1).F4(0.25f))
        .Chunk("VMAP", koLwoBytes().ID("RGBA").U2(4).S0("rgb").VX(2).F4(1).F4(0).F4(0).F4(1));
    fs.Put("models/two.lwo", koLwoBytes::Form("LWO2", chunks));
    koRenderModelStatic model;
    model.InitFromFile("models/two.lwo");
    ASSERT_FALSE(model.IsDefaultModel());
    ASSERT_EQ(model.NumSurfaces(), 2);
    EXPECT_EQ(model.Surface(0)->shader, Material("textures/a"));
    EXPECT_EQ(model.Surface(1)->geometry->numIndexes, 3);  // the quad skipped
    EXPECT_TRUE(
        Warned("ConvertLWOToModelSurfaces: model models/two.lwo has too many verts for a poly! Make sure you "
               "triplet it down"));
    // positions swap y and z; the map gives (u, 1 - v); the colour map and the surface colour
    const srfTriangles_s* tri = model.Surface(0)->geometry;
    // Surface 0 uses points 0, 1 and 2 only. After the swap, x = 10 identifies point 1 and z = 10
    // identifies point 2, so each flag is set by exactly the point that its map covers. Point 1
    // has v = 0.25 and must come out as 0.75.
    bool sawUV = false, sawRed = false;
    for (int i = 0; i < tri->numVerts; i++) {
        EXPECT_EQ(tri->verts[i].position.y, 0.0f);
        if (tri->verts[i].position.x == 10.0f) {
            sawUV = tri->verts[i].texCoord.y == 0.75f;
        }
        if (tri->verts[i].position.z == 10.0f) {
            sawRed = tri->verts[i].color[1] == 0 && tri->verts[i].color[0] == 255;
        } else {
            EXPECT_EQ(tri->verts[i].color[0], 199);  // int(0.78431 * 255), the default surface colour
        }
    }
    EXPECT_TRUE(sawUV);
    EXPECT_TRUE(sawRed);

    // the older form, without maps
    koLwoBytes old;
    // Here the polygon list has no type ID and uses plain two-byte numbers: three corners, the
    // points 0, 1 and 2, then the surface number. Number 1 means the first name in SRFS.
    old.Chunk("SRFS", koLwoBytes().S0("textures/b"))
        .Chunk("PNTS", points)
        .Chunk("POLS", koLwoBytes().U2(3).U2(0).U2(1).U2(2).U2(1));
    fs.Put("models/old.lwo", koLwoBytes::Form("LWOB", old));
    koRenderModelStatic older;
    older.InitFromFile("models/old.lwo");
    ASSERT_EQ(older.NumSurfaces(), 1);
    EXPECT_EQ(older.Surface(0)->shader, Material("textures/b"));
    // Missing texture coordinates cost only a warning and the surface is still built, unlike
    // missing points in the next case.
    EXPECT_TRUE(Warned("ConvertLWOToModelSurfaces: model 'models/old.lwo' has bad or missing uv data"));

    // a layer without points leaves its surface without geometry, which the
    // finishing step turns into the default model with its error; the model
    // manager keeps nothing of it
    fs.Put("models/empty.lwo",
           koLwoBytes::Form("LWO2", koLwoBytes()
                                        .Chunk("TAGS", koLwoBytes().S0("textures/a"))
                                        .Chunk("SURF", koLwoBytes().S0("textures/a").S0(""))));
    koRenderModelStatic empty;
    EXPECT_THROW(empty.InitFromFile("models/empty.lwo"), koException);
    EXPECT_TRUE(empty.IsDefaultModel());
    EXPECT_TRUE(Warned("ConvertLWOToModelSurfaces: model 'models/empty.lwo' has bad or missing vertex data"));
    ASSERT_FALSE(services.common.errors.empty());
    EXPECT_EQ(services.common.errors.back(), "Model models/empty.lwo, surface 0 had NULL geometry");
    // each lookup reads the file again: no half-made model was kept
    for (int i = 0; i < 2; i++) {
        // Emptied on each pass, so the warning found below must come from this lookup. A model
        // kept from the first pass would be returned without reading the file.
        services.common.Clear();
        EXPECT_THROW(renderModelManager->FindModel("models/empty.lwo"), koException);
        EXPECT_TRUE(
            Warned("ConvertLWOToModelSurfaces: model 'models/empty.lwo' has bad or missing vertex data"));
    }
}

// A LightWave object of triangles over the given points, each triangle with
// its tag index and smoothing group, and one smoothed surface per named tag.
std::string LwoTriangles(const std::vector<koVec3>& points, const std::vector<std::array<int, 3>>& tris,
                         const std::vector<int>& tagOf, const std::vector<int>& groupOf, int tagCount,
                         int surfaces, float smoothing) {
    // tagOf and groupOf need one entry per triangle. Tags are named t0, t1 and so on, and surfaces
    // may be smaller than tagCount: the tags beyond it get no SURF chunk, which leaves the loader
    // to make their surfaces.
    koLwoBytes tags, pnts, pols, ptag, smgp;
    for (int t = 0; t < tagCount; t++) {
        tags.S0("t" + std::to_string(t));
    }
    for (const koVec3& p : points) {
        pnts.F4(p.x).F4(p.y).F4(p.z);
    }
    // Each of these chunks begins with one ID that says what its entries are, so it is written
    // once, before the loop adds the entries. The tag and group chunks are both PTAG and differ
    // only in this ID.
    pols.ID("FACE");
    ptag.ID("SURF");
    smgp.ID("SMGP");
    for (size_t i = 0; i < tris.size(); i++) {
        pols.U2(3).VX(tris[i][0]).VX(tris[i][1]).VX(tris[i][2]);
        ptag.VX(static_cast<int>(i)).VX(tagOf[i]);
        smgp.VX(static_cast<int>(i)).VX(groupOf[i]);
    }
    koLwoBytes chunks;
    chunks.Chunk("TAGS", tags)
        .Chunk("LAYR", koLwoBytes().U2(0).U2(0).F4(0).F4(0).F4(0).S0(""))
        .Chunk("PNTS", pnts)
        .Chunk("POLS", pols)
        .Chunk("PTAG", ptag)
        .Chunk("PTAG", smgp);
    for (int s = 0; s < surfaces; s++) {
        // The smoothing value is an angle in radians, the unit in which the test below measures
        // the angle between normals.
        chunks.Chunk("SURF", koLwoBytes().S0("t" + std::to_string(s)).S0("").Sub("SMAN", koLwoBytes().F4(smoothing)));
    }
    return koLwoBytes::Form("LWO2", chunks);
}

// Corner normals follow the smoothing rule (every other polygon at the point
// of the same group within the surface's angle adds its normal), also where
// many polygons share a point: 40,000 triangles on three points load in
// linear time, and tags without a surface get default surfaces that count
// against the bound on surfaces.
TEST_F(ModelImportTest, LightWaveSmoothingAndDefaultSurfacesAtScale) {
    // a fan of uneven triangles, a repeated triangle, two groups, one surface
    // not smoothed: each corner normal against the rule worked out here
    std::vector<koVec3> ring = {koVec3(0, 0, 0)};
    // The centre is point 0 and eight points circle it at radius 10. Their heights are -2, 0, 2,
    // -1, 1, -2, 0, 2, so the angles between neighbouring triangles differ and some fall on each
    // side of the limit.
    for (int i = 0; i < 8; i++) {
        const float a = koMath::TWO_PI * static_cast<float>(i) / 8.0f;
        ring.emplace_back(10 * cosf(a), 10 * sinf(a), static_cast<float>((i * 7) % 5) - 2.0f);
    }
    std::vector<std::array<int, 3>> fan;
    std::vector<int> fanTag, fanGroup;
    for (int i = 1; i <= 8; i++) {
        // The remainder closes the fan: the eighth triangle is 0, 8, 1.
        fan.push_back({0, i, i % 8 + 1});
        // The fifth triangle takes tag 1, which has no surface of its own and so isn't smoothed.
        // The third is alone in group 1, so no neighbour may add to it.
        fanTag.push_back(i == 5 ? 1 : 0);
        fanGroup.push_back(i == 3 ? 1 : 0);
    }
    // A repeat of the first triangle has the same normal at angle 0 and must count as a separate
    // polygon. Only the polygon's own index is left out of the sum, not every equal normal.
    fan.push_back(fan[0]);
    fanTag.push_back(0);
    fanGroup.push_back(0);
    fs.Put("models/fan.lwo", LwoTriangles(ring, fan, fanTag, fanGroup, 2, 1, 0.6f));
    st_lwObject* obj = lwGetObject("models/fan.lwo", nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->surfaceCount, 2);  // tag 1 got a default surface, not smoothed
    const st_lwPolygonList& polys = obj->layers->polygons;
    const st_lwPointList& pts = obj->layers->points;
    int smoothedCorners = 0;
    for (int j = 0; j < polys.count; j++) {
        const st_lwPolygonEntry& pol = polys.polygons[j];
        for (int n = 0; n < pol.cornerCount; n++) {
            // Starts from the polygon's own normal, which is why the loop skips polygon j. On a
            // surface without smoothing this remains the whole answer.
            koVec3 want(pol.normal[0], pol.normal[1], pol.normal[2]);
            const st_lwPointEntry& pt = pts.points[pol.corners[n].index];
            if (pol.surface->smoothing > 0) {
                for (int g = 0; g < pt.polygonCount; g++) {
                    const st_lwPolygonEntry& other = polys.polygons[pt.polygons[g]];
                    const float d = pol.normal[0] * other.normal[0] + pol.normal[1] * other.normal[1] +
                                    pol.normal[2] * other.normal[2];
                    // Rounding can push the dot product of two unit normals slightly past 1, where
                    // acosf returns NaN and a matching neighbour would be dropped. The ends are
                    // therefore handled separately.
                    const float a = d <= -1.0f ? koMath::PI : (d >= 1.0f ? 0.0f : acosf(d));
                    if (pt.polygons[g] != j && other.smoothingGroup == pol.smoothingGroup &&
                        a <= pol.surface->smoothing) {
                        want += koVec3(other.normal[0], other.normal[1], other.normal[2]);
                    }
                }
                want.Normalize();
                // Counts corners that smoothing really changed. Without the check after the loop,
                // a fan in which no normals were ever added could pass unnoticed.
                smoothedCorners += want != koVec3(pol.normal[0], pol.normal[1], pol.normal[2]);
            }
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(pol.corners[n].normal[k], want[k], 1e-5f) << "polygon " << j << " corner " << n;
            }
        }
    }
    EXPECT_GT(smoothedCorners, 8);
    lwFreeObject(obj);

    // 40,000 triangles on three points, half of them turned over
    const std::vector<koVec3> three = {koVec3(0, 0, 0), koVec3(10, 0, 0), koVec3(0, 10, 0)};
    std::vector<std::array<int, 3>> stack;
    for (int i = 0; i < 40000; i++) {
        // The reversed order turns the normal around, an angle of pi and so beyond the limit of
        // 1.5. Each corner sums 20,000 equal normals, and normalizing returns the face normal.
        // Comparing every pair at one point would take 40,000 * 40,000 = 1.6 billion steps.
        stack.push_back(i % 2 ? std::array<int, 3>{0, 2, 1} : std::array<int, 3>{0, 1, 2});
    }
    fs.Put("models/stack.lwo", LwoTriangles(three, stack, std::vector<int>(stack.size(), 0),
                                            std::vector<int>(stack.size(), 0), 1, 1, 1.5f));
    obj = lwGetObject("models/stack.lwo", nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    // One upright triangle and two reversed ones, including the last, stand for the whole stack.
    for (int j : {0, 1, 39999}) {
        const st_lwPolygonEntry& pol = obj->layers->polygons.polygons[j];
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(pol.corners[2].normal[k], pol.normal[k], 1e-5f);
        }
    }
    lwFreeObject(obj);

    // a tag per triangle and no surfaces: one default surface per tag, up to
    // the bound on surfaces
    for (const int tagCount : {20000, 65537}) {
        // Polygon i uses tag i, so each tag is in use and needs a surface. The count 65537 is one
        // more than the bound of 65536.
        std::vector<int> own(static_cast<size_t>(tagCount));
        for (int i = 0; i < tagCount; i++) {
            own[static_cast<size_t>(i)] = i;
        }
        services.common.Clear();
        fs.Put("models/tags.lwo", LwoTriangles(three, std::vector<std::array<int, 3>>(own.size(), {0, 1, 2}),
                                               own, std::vector<int>(own.size(), 0), tagCount, 0, 0));
        obj = lwGetObject("models/tags.lwo", nullptr, nullptr);
        // Within the bound, the last polygon must find its own surface, t19999 for 20,000 tags.
        // Past it the load returns null with a warning, so there is nothing to free.
        if (tagCount <= 65536) {
            ASSERT_NE(obj, nullptr);
            EXPECT_EQ(obj->surfaceCount, tagCount);
            EXPECT_STREQ(obj->layers->polygons.polygons[tagCount - 1].surface->name,
                         ("t" + std::to_string(tagCount - 1)).c_str());
            lwFreeObject(obj);
        } else {
            EXPECT_EQ(obj, nullptr);
            EXPECT_TRUE(Warned("models/tags.lwo: more than 65536 surfaces"));
        }
    }
}

TEST_F(ModelImportTest, LightWaveToAse) {
    koLwoBytes chunks;
    // The points are (0, 1, 2), (3, 4, 5) and (6, 7, 8), all components different so that a wrong
    // swap shows. Only point 2 has a texture coordinate.
    chunks.Chunk("TAGS", koLwoBytes().S0("textures/a"))
        .Chunk("PNTS", koLwoBytes().F4(0).F4(1).F4(2).F4(3).F4(4).F4(5).F4(6).F4(7).F4(8))
        .Chunk("POLS", koLwoBytes().ID("FACE").U2(3).VX(0).VX(1).VX(2))
        .Chunk("PTAG", koLwoBytes().ID("SURF").VX(0).VX(0))
        .Chunk("VMAP", koLwoBytes().ID("TXUV").U2(2).S0("uv").VX(2).F4(0.5f).F4(0.25f));
    fs.Put("models/conv.lwo", koLwoBytes::Form("LWO2", chunks));
    st_lwObject* obj = lwGetObject("models/conv.lwo", nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    koRenderModelStatic model;
    model.InitEmpty("models/conv.lwo");
    // The result is a separate ASE model that the caller frees, apart from the LightWave object it
    // was made from.
    aseModel_s* ase = model.ConvertLWOToASE(obj, "models/conv.lwo");
    ASSERT_NE(ase, nullptr);
    ASSERT_EQ(ase->objects.Num(), 1);
    EXPECT_STREQ(ase->materials[0]->name, "textures/a");
    const aseMesh_s& mesh = ase->objects[0]->mesh;
    // The swap of y and z turns (0, 1, 2) into (0, 2, 1).
    EXPECT_EQ(mesh.vertexes[0], koVec3(0, 2, 1));
    EXPECT_EQ(mesh.numFaces, 1);
    // The map's single entry becomes texture vertex 0, which the third corner refers to, and its v
    // of 0.25 is flipped to 0.75.
    EXPECT_EQ(mesh.faces[0].tVertexNum[2], 0);
    EXPECT_EQ(mesh.tvertexes[0].y, 0.75f);
    EXPECT_TRUE(mesh.normalsParsed);
    ASE_Free(ase);
    lwFreeObject(obj);
}

TEST_F(ModelImportTest, MayaFileLoads) {
    fs.Put("models/tri.ma", DataFile("triangle.ma"));
    koRenderModelStatic model;
    model.InitFromFile("models/tri.ma");
    ASSERT_FALSE(model.IsDefaultModel());
    ASSERT_EQ(model.NumSurfaces(), 1);
    EXPECT_EQ(model.Surface(0)->shader, Material("textures/b"));
    EXPECT_EQ(model.Surface(0)->geometry->numIndexes, 3);
    // The surface is marked to have its normals derived later.
    EXPECT_TRUE(model.Surface(0)->geometry->deriveNormals);
}

// The values follow one another without any header, so the grid's size can come only from the
// length. As an example of the byte order, 5.0 is stored as 40 A0 00 00.
std::string Floats(const std::vector<float>& values) {
    koLwoBytes b;  // big-endian floats, as the height field holds them
    for (float f : values) {
        b.F4(f);
    }
    return b.b;
}

TEST_F(ModelImportTest, HeightFields) {
    // Four floats form a 2 x 2 grid, row by row: 5 and -9999, then 3 and 7.
    fs.Put("models/field.flt", Floats({5, -9999, 3, 7}));
    koRenderModelStatic model;
    model.InitFromFile("models/field.flt");
    ASSERT_FALSE(model.IsDefaultModel());
    ASSERT_EQ(model.NumSurfaces(), 1);
    const srfTriangles_s* tri = model.Surface(0)->geometry;
    ASSERT_EQ(tri->numVerts, 4);
    // One grid cell is split into two triangles.
    EXPECT_EQ(tri->numIndexes, 6);
    EXPECT_EQ(tri->verts[1].position, koVec3(10, 0, 0));  // -9999 reads as 0
    // Vertex 2 is column 0 of row 1. Columns step by 10 along x, rows by -10 along y, and the
    // height becomes z.
    EXPECT_EQ(tri->verts[2].position, koVec3(0, -10, 3));
    EXPECT_EQ(tri->verts[2].texCoord, koVec2(0, 0));
    EXPECT_TRUE(model.fastLoad);
    // Loading a height field also writes an image of the same name next to it.
    EXPECT_EQ(fs.files.count("models/field.tga"), 1u);

    // a flat field gives a flat model
    fs.Put("models/flat.flt", Floats({0, 0, 0, 0}));
    // With all heights equal the range between lowest and highest is zero, and the grid must still
    // be built.
    koRenderModelStatic flat;
    flat.InitFromFile("models/flat.flt");
    ASSERT_FALSE(flat.IsDefaultModel());
    EXPECT_EQ(flat.Surface(0)->geometry->numIndexes, 6);
    // too small for a grid: the default model
    fs.Put("models/tiny.flt", "abc");
    // Three bytes are less than one float, so the side is 0. This falls back quietly to the
    // default model, with no exception, unlike the LightWave file without points.
    koRenderModelStatic tiny;
    tiny.InitFromFile("models/tiny.flt");
    EXPECT_TRUE(tiny.IsDefaultModel());
}

TEST_F(ModelImportTest, HeightFieldSideIsTheIntegerRootOfTheFloatCount) {
    fs.Put("models/nine.flt", Floats({2, 2, 2, 2, 2, 2, 2, 2, 2}));
    koRenderModelStatic nine;
    nine.InitFromFile("models/nine.flt");
    ASSERT_FALSE(nine.IsDefaultModel());
    EXPECT_EQ(nine.Surface(0)->geometry->numVerts, 9);

    // bytes past the last whole row are not read: 20 and 17 bytes are 2 x 2
    for (const std::string& tail : {std::string("\x40\x40\x40\x40"), std::string("\x40")}) {
        // Four heights plus a tail of four bytes or one. Five whole floats, or four and a loose
        // byte, both have an integer root of 2, so the fourth height, 5, must remain the last
        // vertex.
        fs.Put("models/odd.flt", Floats({2, 3, 4, 5}) + tail);
        koRenderModelStatic odd;
        odd.InitFromFile("models/odd.flt");
        ASSERT_FALSE(odd.IsDefaultModel()) << tail.size();
        const srfTriangles_s* tri = odd.Surface(0)->geometry;
        ASSERT_EQ(tri->numVerts, 4);
        EXPECT_EQ(tri->verts[3].position, koVec3(10, -10, 5));
    }

    // A float root of the last count rounds up to 2049, one row and column
    // past the data.
    const struct {
        int bytes;
        // Whole floats are counted first, then the root is rounded down: 15 bytes hold 3 floats
        // and give 1, 35 hold 8 and give 2. The last row holds 4,198,400 floats, one short of 2049
        // * 2049, so the side stays 2048.
        int side;
    } cases[] = {{0, 0}, {3, 0}, {4, 1}, {15, 1}, {16, 2}, {35, 2}, {36, 3}, {2049 * 2049 * 4 - 1, 2048}};
    for (const auto& c : cases) {
        EXPECT_EQ(R_HeightFieldSide(c.bytes), c.side) << c.bytes;
    }
}

}  // namespace
