/*
 * Feeds small Maya ASCII scenes to MA_Load and checks either the model that comes back or the
 * warning given in its place. The fixture stores a scene's text under one fixed path in the
 * services' file table, then asks the loader for that path. One scene follows a mesh through
 * transforms and shading links, a table covers refused input, and the last scene covers shared
 * normals and a loop of connections.
 */
#include <string>

#include "library/math/Math.h"
#include "renderer/models/Model_ma.h"
#include "support/TestServices.h"

namespace {

// Holds one loaded model at a time. A second Load in the same test frees the first model, so
// pointers taken from it must not be used afterwards.
class MaTest : public koServicesTest {
protected:
    void SetUp() override { koMath::Init(); }
    void TearDown() override { MA_Free(model); }

    maModel_s* Load(const std::string& text) {
        // The first call, and any call after a refused file, passes null here, so MA_Free has to
        // accept it.
        MA_Free(model);
        services.files.files["models/test.ma"] = text;
        model = MA_Load("models/test.ma");
        return model;
    }

    maModel_s* model = nullptr;
};

// One triangle over three edges, with a texture chain and a parent transform.
const char* const scene =
    "//Maya ASCII scene\n"
    "requires maya \"6.0\";\n"
    "createNode transform -n \"root\";\n"
    "\tsetAttr \".t\" -type \"double3\" 1 2 3 ;\n"
    "createNode transform -n \"tri\" -p \"root\";\n"
    "\tsetAttr \".s\" -type \"double3\" 2 2 2 ;\n"
    "createNode mesh -n \"triShape\" -p \"tri\";\n"
    "\tsetAttr -s 3 \".vt[0:2]\" 0 0 0 1 2 3 0 1 0;\n"
    "\tsetAttr -s 2 \".pt\";\n"
    "\tsetAttr \".pt[1]\" -type \"float3\" -1 0 0;\n"
    "\tsetAttr -s 1 \".uvst[0].uvsn\" -type \"string\" \"map1\";\n"
    "\tsetAttr -s 3 \".uvst[0].uvsp[0:2]\" -type \"float2\" 0 0 0.25 0.75 0 1;\n"
    "\tsetAttr -s 1 \".clr[0]\" 1 0.5 0 1;\n"
    "\tsetAttr -s 3 \".ed[0:2]\" 0 1 0 1 2 0 2 0 0;\n"
    "\tsetAttr -s 3 \".n[0:2]\" -type \"float3\" 0 0 1 0 0 1 0 0 1;\n"
    "\tsetAttr -s 1 \".fc[0]\" -type \"polyFaces\" f 3 -3 -2 -1 mu 0 3 0 1 2 fc 3 0 0 0;\n"
    "createNode lambert -n \"mat1\";\n"
    "createNode shadingEngine -n \"sg1\";\n"
    "createNode file -n \"file1\";\n"
    "\tsetAttr \".ftn\" -type \"string\" \"/data/base/textures/wall.tga\";\n"
    "connectAttr \"file1.oc\" \"mat1.c\";\n"
    "connectAttr \"mat1.oc\" \"sg1.ss\";\n"
    "connectAttr \"triShape.iog\" \"sg1.dsm\" -na;\n"
    "select -ne :time1;\n";

TEST_F(MaTest, ReadsMeshesTransformsAndTheShadingChain) {
    maModel_s* m = Load(scene);
    // ASSERT rather than EXPECT, because the lines below dereference the model.
    ASSERT_NE(m, nullptr);
    maTransformRec_t** root;
    ASSERT_TRUE(m->transforms.Get("root", &root));
    // The file's (x, y, z) becomes (x, -z, y), so 1 2 3 is read as (1, -3, 2).
    EXPECT_EQ((*root)->translate, koVec3(1, -3, 2));
    ASSERT_EQ(m->objects.Num(), 1);
    const maMeshObject_t* obj = m->objects[0];
    EXPECT_STREQ(obj->materialName, "sg1");
    // The material is found by walking the connections backwards: triShape is joined to sg1, sg1
    // is fed by mat1, and mat1 by file1, whose path gives the name.
    ASSERT_EQ(obj->materialRef, 0);
    EXPECT_STREQ(m->materials[0]->name, "textures/wall.tga");
    // The scale comes from tri and the move from its parent root: (0, -3, 2) doubles to (0, -6,
    // 4), then becomes (1, -9, 6).
    const maMeshData_t& mesh = obj->mesh;
    // vertex 1 read as (1, -3, 2), tweaked by (-1, 0, 0), scaled by 2, moved by (1, -3, 2)
    EXPECT_EQ(mesh.vertexes[1], koVec3(1, -9, 6));
    EXPECT_EQ(mesh.uvs[1].x, 0.25f);
    // The second texture coordinate is flipped: 1 - 0.75 = 0.25.
    EXPECT_EQ(mesh.uvs[1].y, 0.25f);
    EXPECT_EQ(mesh.colors[0], 255);
    // 0.5 * 255 = 127.5 is cut down to 127, not rounded up.
    EXPECT_EQ(mesh.colors[1], 127);
    EXPECT_EQ(mesh.colors[2], 0);
    // edge references -3 -2 -1 give 0, 2, 1, and the winding swap makes that 0, 1, 2
    ASSERT_EQ(mesh.faceCount, 1);
    // A negative reference r means edge -r - 1 walked backwards, so -3 is edge 2 (from 2 to 0)
    // starting at vertex 0.
    EXPECT_EQ(mesh.faces[0].verts[0], 0);
    EXPECT_EQ(mesh.faces[0].verts[1], 1);
    EXPECT_EQ(mesh.faces[0].verts[2], 2);
    // Texture references are swapped along with the vertices, so 0 1 2 is stored as 0 2 1.
    EXPECT_EQ(mesh.faces[0].uvRefs[1], 2);
    EXPECT_EQ(mesh.faces[0].colorRefs[0], 0);
    EXPECT_TRUE(mesh.hasNormals);
    EXPECT_FLOAT_EQ(mesh.faces[0].normals[2].y, -1.0f);  // (0, 0, 1) in engine axes
}

// Every case must give a null model and exactly one warning, compared as a whole string. Sizes
// matter as much as values: without "-s" even index 0 is out of range.
TEST_F(MaTest, BadFilesAreRefusedWithAWarning) {
    const std::string mesh = "createNode mesh -n \"m\";\n";
    struct Case {
        std::string text;
        const char* warning;
    } cases[] = {
        {mesh + "setAttr -s 1 \".fc[0]\" -type \"polyFaces\" f 4 0 1 2 3;\n",
         "Maya Loader 'models/test.ma': Face is not a triangle."},
        {mesh + "setAttr -s 1 \".fc[0]\" -type \"polyFaces\" f 3 0 1 2 mf 2 0 1;\n",
         "Maya Loader 'models/test.ma': Invalid texture coordinates."},
        {mesh + "setAttr -s 1 \".fc[0]\" -type \"polyFaces\" f 3 0 1 2 fc 1 0;\n",
         "Maya Loader 'models/test.ma': Invalid vertex color."},
        {"createNode transform -n \"t\";\nsetAttr \".t\" 1 2 3;\n",
         "Maya Loader 'models/test.ma': Invalid Vec3"},
        {"connectAttr \"a\" \"b.c\";\n", "Maya Loader 'models/test.ma': Invalid Connect Attribute."},
        // more unshared corners than normals
        {mesh + "setAttr -s 3 \".ed[0:2]\" 0 1 0 1 2 0 2 0 0;\nsetAttr -s 2 \".n[0:1]\" 0 0 1 0 0 1;\n"
                "setAttr -s 1 \".fc[0]\" -type \"polyFaces\" f 3 0 1 2;\n",
         "Maya Loader 'models/test.ma': Invalid Normals Index."},
        // indexes past the "-s" size, a modifier before any face, a face past the list
        {mesh + "setAttr -s 2 \".vt[0:2]\" 0 0 0 1 1 1 2 2 2;\n",
         "Maya Loader 'models/test.ma': Index out of range."},
        {mesh + "setAttr \".vt[0]\" 0 0 0;\n", "Maya Loader 'models/test.ma': Index out of range."},
        {mesh + "setAttr -s 1 \".fc[0]\" -type \"polyFaces\" mf 3 0 1 2;\n",
         "Maya Loader 'models/test.ma': Index out of range."},
        {mesh + "setAttr -s 1 \".fc[0]\" -type \"polyFaces\" f 3 0 1 2 f 3 0 1 2;\n",
         "Maya Loader 'models/test.ma': Index out of range."},
        {mesh + "setAttr -s 999999999 \".vt[0:1]\" 0 0 0 1 1 1;\n",
         "Maya Loader 'models/test.ma': Invalid attribute size."},
    };
    for (const Case& c : cases) {
        // Without this the count below would include warnings from earlier cases.
        services.common.Clear();
        EXPECT_EQ(Load(c.text), nullptr) << c.text;
        ASSERT_EQ(services.common.warnings.size(), 1u) << c.text;
        EXPECT_EQ(services.common.warnings[0], c.warning);
    }
}

TEST_F(MaTest, SharedEdgesShareNormalsAndLoopsEnd) {
    // two faces over a flagged edge 1-2: the second face's corners on it copy the first's normals
    maModel_s* m = Load(
        "createNode mesh -n \"m\";\n"
        "setAttr -s 4 \".vt[0:3]\" 0 0 0 1 0 0 0 1 0 1 1 0;\n"
        "setAttr -s 5 \".ed[0:4]\" 0 1 0 1 2 1 2 0 0 1 3 0 3 2 0;\n"
        "setAttr -s 4 \".n[0:3]\" 1 0 0 0 1 0 0 0 1 -1 0 0;\n"
        "setAttr -s 2 \".fc[0:1]\" -type \"polyFaces\" f 3 0 1 2 f 3 3 4 -2;\n"
        "createNode shadingEngine -n \"a\";\ncreateNode shadingEngine -n \"b\";\n"
        "connectAttr \"a.oc\" \"b.x\";\nconnectAttr \"b.oc\" \"a.x\";\n"
        "connectAttr \"m.iog\" \"a.dsm\";\n");
    ASSERT_NE(m, nullptr);
    const maMeshData_t& mesh = m->objects[0]->mesh;
    // a loop of shading nodes without a file finds no material
    EXPECT_EQ(m->objects[0]->materialRef, -1);
    // face 1 is 1, 3, 2 before the swap: corner 0 (vertex 1) and corner 2 (vertex 2) are shared
    EXPECT_EQ(mesh.faces[1].verts[0], 1);
    // After the swap, vertex 1 is corner 2 of face 0 but corner 0 of face 1.
    EXPECT_EQ(mesh.faces[1].normals[0], mesh.faces[0].normals[2]);
    // Six corners less the two shared ones use up exactly the four normals listed; without
    // sharing, the list would run out.
    EXPECT_EQ(mesh.nextNormal, 4);
}

}  // namespace
