/*
 * Feeds ASE model text to ASE_Parse from strings in memory and checks either the structure it
 * builds or the error it stops with. The fixture holds the latest model, so each parse first frees
 * the one before it and TearDown frees the last. Well-formed text goes through Parse and is then
 * read field by field. Broken text goes through ParseError, which turns the thrown exception into
 * the message recorded by the common service, so a table of cases can compare plain strings.
 */
#include <string>

#include "library/math/Math.h"
#include "renderer/models/Model_ase.h"
#include "support/TestServices.h"

namespace {

class AseTest : public koServicesTest {
protected:
    void SetUp() override { koMath::Init(); }
    // ASE_Free has to accept null: the pointer is still null here when the last parse threw, and
    // also when Parse is called for the first time.
    void TearDown() override { ASE_Free(model); }

    aseModel_s* Parse(const std::string& text) {
        ASE_Free(model);
        // Cleared before parsing because ASE_Parse can leave by exception, and then the assignment
        // below never happens. Without this, the next Parse or TearDown would free the old model a
        // second time.
        model = nullptr;
        model = ASE_Parse(text.c_str(), false);
        return model;
    }

    // The text of the error the parse stopped with, or "" when it finished.
    std::string ParseError(const std::string& text) {
        // Drops messages from earlier cases, so that the last recorded error belongs to this
        // parse.
        services.common.Clear();
        try {
            Parse(text);
        } catch (const koException&) {
            // "?" stands for an exception with no recorded error. It keeps such a stop distinct
            // from "", which means the parse finished.
            return services.common.errors.empty() ? "?" : services.common.errors.back();
        }
        return "";
    }

    // Owned by the fixture; tests borrow the pointer, which is good until the next Parse or
    // TearDown.
    aseModel_s* model = nullptr;
};

// One triangle that touches each section the first test reads. The values are picked to expose
// conversions: the third transform row scales z by 2, the vertex normal has length 3, and the
// texture's second coordinate is 0.75 so that a flip shows.
const char* const triangle =
    "*3DSMAX_ASCIIEXPORT\t200\n"
    "*MATERIAL_LIST {\n"
    "\t*MATERIAL_COUNT 1\n"
    "\t*MATERIAL 0 {\n"
    "\t\t*SUBMATERIAL 0 { *MAP_DIFFUSE {\n"
    "\t\t\t*BITMAP \"C:\\game\\base\\textures\\wall.tga\"\n"
    "\t\t\t*UVW_U_TILING 2.0\n"
    "\t\t\t*UVW_ANGLE 0.5\n"
    "\t\t} }\n"
    "\t}\n"
    "}\n"
    "*MYSTERY { *FOO 1 }\n"
    "*GEOMOBJECT {\n"
    "\t*NODE_NAME \"tri one\"\n"
    "\t*NODE_TM {\n"
    "\t\t*TM_ROW0 1 0 0\n\t\t*TM_ROW1 0 1 0\n\t\t*TM_ROW2 0 0 2\n\t\t*TM_ROW3 0 0 0\n"
    "\t}\n"
    "\t*MESH {\n"
    "\t\t*MESH_NUMVERTEX 3\n"
    "\t\t*MESH_NUMFACES 1\n"
    "\t\t*MESH_VERTEX_LIST {\n"
    "\t\t\t*MESH_VERTEX 0 0 0 0\n\t\t\t*MESH_VERTEX 1 1 0 0\n\t\t\t*MESH_VERTEX 2 0 1 0\n"
    "\t\t}\n"
    "\t\t*MESH_FACE_LIST {\n"
    "\t\t\t*MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1 BC: 1 CA: 1 *MESH_SMOOTHING 1 *MESH_MTLID 0\n"
    "\t\t}\n"
    "\t\t*MESH_NUMTVERTEX 1\n"
    "\t\t*MESH_TVERTLIST {\n"
    "\t\t\t*MESH_TVERT 0 0.25 0.75 0\n"
    "\t\t}\n"
    "\t\t*MESH_NUMTVFACES 1\n"
    "\t\t*MESH_TFACELIST {\n"
    "\t\t\t*MESH_TFACE 0 0 0 0\n"
    "\t\t}\n"
    "\t\t*MESH_NUMCVERTEX 1\n"
    "\t\t*MESH_CVERTLIST {\n"
    "\t\t\t*MESH_VERTCOL 0 1 0.5 0\n"
    "\t\t}\n"
    "\t\t*MESH_NUMCVFACES 1\n"
    "\t\t*MESH_CFACELIST {\n"
    "\t\t\t*MESH_CFACE 0 0 0 0\n"
    "\t\t}\n"
    "\t\t*MESH_NORMALS {\n"
    "\t\t\t*MESH_FACENORMAL 0 0 0 1\n"
    "\t\t\t*MESH_VERTEXNORMAL 2 0 0 3\n"
    "\t\t}\n"
    "\t}\n"
    "\t*MATERIAL_REF 0\n"
    "}\n";

TEST_F(AseTest, ReadsMaterialsObjectsAndMeshes) {
    aseModel_s* m = Parse(triangle);
    ASSERT_NE(m, nullptr);
    // The submaterial nested in material 0 gets no entry of its own in the list; its bitmap and
    // tiling are found on the parent's entry.
    ASSERT_EQ(m->materials.Num(), 1);
    // The stored name has forward slashes, no quotes, and nothing of the path in front of
    // "textures/".
    EXPECT_STREQ(m->materials[0]->name, "textures/wall.tga");
    EXPECT_EQ(m->materials[0]->uTiling, 2.0f);
    // The file gives no V tiling, so this is the default.
    EXPECT_EQ(m->materials[0]->vTiling, 1.0f);
    EXPECT_EQ(m->materials[0]->angle, 0.5f);
    // the unknown block is printed token by token and the object after it still read
    EXPECT_NE(services.common.printed.find("Unknown token '*MYSTERY'"), std::string::npos);
    EXPECT_NE(services.common.printed.find("Unknown token '*FOO'"), std::string::npos);
    ASSERT_EQ(m->objects.Num(), 1);
    const aseObject_s* obj = m->objects[0];
    // Unlike the bitmap path, a node name keeps its quotes.
    EXPECT_STREQ(obj->name, "\"tri one\"");
    const aseMesh_s& mesh = obj->mesh;
    EXPECT_EQ(mesh.numVertexes, 3);
    EXPECT_EQ(mesh.vertexes[1].x, 1.0f);
    // corners stored a, c, b; the rest of the face line skipped
    EXPECT_EQ(mesh.faces[0].vertexNum[0], 0);
    EXPECT_EQ(mesh.faces[0].vertexNum[1], 2);
    EXPECT_EQ(mesh.faces[0].vertexNum[2], 1);
    EXPECT_EQ(mesh.tvertexes[0].x, 0.25f);
    // The second texture coordinate is flipped: 1 - 0.75 = 0.25.
    EXPECT_EQ(mesh.tvertexes[0].y, 0.25f);
    EXPECT_TRUE(mesh.colorsParsed);
    EXPECT_EQ(mesh.faces[0].vertexColors[1][0], 255);
    // Colours are scaled to bytes and cut off, not rounded: 0.5 * 255 = 127.5 gives 127.
    EXPECT_EQ(mesh.faces[0].vertexColors[1][1], 127);
    // normals through the node transform, normalised
    EXPECT_TRUE(mesh.normalsParsed);
    // (0, 0, 1) goes through the row that scales z by 2 and becomes (0, 0, 2), which is brought
    // back to length 1.
    EXPECT_FLOAT_EQ(mesh.faces[0].faceNormal.z, 1.0f);
    // The file names vertex 2 for this normal. Because the corners are stored a, c, b, that vertex
    // sits in slot 1, so the normal has to be matched by vertex number and not by the order of the
    // lines.
    EXPECT_FLOAT_EQ(mesh.faces[0].vertexNormals[1].z, 1.0f);
}

TEST_F(AseTest, BadFilesStopWithTheirError) {
    // Opens two blocks and declares one vertex and one face, so a second entry in a list is
    // already one too many. Each case that starts with it closes both blocks itself.
    const std::string head = "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 1 *MESH_NUMFACES 1 ";
    struct Case {
        std::string text;
        // The exact message expected, or "" for text that must parse to the end, such as the
        // material list followed by surplus closing braces.
        const char* error;
    } cases[] = {
        {head + "*MESH_NUMTVFACES 2 } }", "MESH_NUMTVFACES != MESH_NUMFACES"},
        {head + "*MESH_TFACELIST { } } }", "*MESH_TFACELIST before *MESH_FACE_LIST"},
        {head + "*MESH_VERTEX_LIST { *MESH_VERTEX 0 0 0 0 *MESH_VERTEX 1 0 0 0 } } }",
         "ase.currentVertex >= pMesh->numVertexes"},
        // the texture list is checked before it is written past, too
        {head + "*MESH_NUMTVERTEX 1 *MESH_TVERTLIST { *MESH_TVERT 0 0 0 0 *MESH_TVERT 1 0 0 0 } } }",
         "ase.currentVertex > pMesh->numTVertexes"},
        {head + "*MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 0 C: 0 AB: 1\n *MESH_FACE 1: A: 0 B: 0 C: 0 AB: 1\n "
                "} } }",
         "MESH_FACE_LIST: more faces than *MESH_NUMFACES"},
        {head + "*MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 0 C: 0 AB: 1\n } *MESH_NORMALS { *MESH_VERTEXNORMAL "
                "0 0 0 1 } } }",
         "MESH_NORMALS vertex index doesn't match face"},
        {head + "*MESH_FACE_LIST { *MESH_FACE 0: A: 0 B: 0 C: 0 AB: 1\n } *MESH_NORMALS { *MESH_FACENORMAL 0 "
                "0 0 1 "
                "*MESH_FACENORMAL 1 0 0 1 } } }",
         "MESH_NORMALS face index out of range: 1"},
        {head + "*MESH_NUMCVERTEX 1 *MESH_CVERTLIST { *MESH_VERTCOL 0 1 1 1 } *MESH_FACE_LIST { } "
                "*MESH_CFACELIST { *MESH_CFACE 0 0 0 5 } } }",
         "MESH_CFACE colour index out of range: 5"},
        {"*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 99999999 } }", "ASE count out of range: 99999999"},
        {"*GEOMOBJECT { *MESH_ANIMATION { *FOO } }", "Unknown token '*FOO' while parsing MESH_ANIMATION"},
        {"*MATERIAL_LIST { } } }", ""},
        {[] {
             std::string many;
             // The <= makes one object more than the limit, 65537 against 65536, so the last one
             // sets off the error.
             for (int i = 0; i <= MAX_ASE_OBJECTS; i++) {
                 many += "*GEOMOBJECT { }\n";
             }
             return many;
         }(),
         "ASE file has more than 65536 objects"},
        {[] {
             std::string many = "*MATERIAL_LIST { ";
             // Again one past the limit, here with empty materials inside a single list.
             for (int i = 0; i <= MAX_ASE_MATERIALS; i++) {
                 many += "*MATERIAL 0 { }\n";
             }
             return many + "}";
         }(),
         "ASE file has more than 65536 materials"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseError(c.text), c.error) << c.text;
    }
    // a normals block without faces only warns
    services.common.Clear();
    EXPECT_EQ(ParseError("*GEOMOBJECT { *MESH { *MESH_NORMALS { *MESH_FACENORMAL 0 0 0 1 } } }"), "");
    // Exactly one warning, and the empty result above shows that the parse went on to the end.
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "*MESH_NORMALS before *MESH_FACE_LIST");
}

TEST_F(AseTest, AnimationFramesAndLongTokens) {
    // A name of 300 characters and an unknown token of more than 3000 surround the animation
    // block. Both must be cut without spilling over, and the text between them must still be read.
    aseModel_s* m = Parse("*GEOMOBJECT { *NODE_NAME " + std::string(300, 'n') +
                          "\n *MESH_ANIMATION { *MESH { *TIMEVALUE 5 *MESH_NUMVERTEX 1 *MESH_VERTEX_LIST { "
                          "*MESH_VERTEX 0 1 2 3 } } } "
                          "*BIG" +
                          std::string(3000, 'x') + " }");
    ASSERT_EQ(m->objects.Num(), 1);
    EXPECT_EQ(strlen(m->objects[0]->name), 127u);
    // A mesh inside the animation block becomes an entry in the object's frame list.
    ASSERT_EQ(m->objects[0]->frames.Num(), 1);
    EXPECT_EQ(m->objects[0]->frames[0]->timeValue, 5);
    // The first number on a vertex line is its index, so "0 1 2 3" puts (1, 2, 3) in vertex 0.
    EXPECT_EQ(m->objects[0]->frames[0]->vertexes[0].z, 3.0f);
}

}  // namespace
