// The collision file: the writer's exact form, the forms the reader also
// accepts, and files it refuses without touching the model table.
#include <gtest/gtest.h>

#include "collision/CollisionFixture.h"
#include "renderer/Material.h"

namespace {

// One tetrahedron-free, minimal but complete model: a single triangle.
const char* triangleFile =
    "CM \"1.00\"\n\n"
    "0\n\n"
    "collisionModel \"tri\" {\n"
    "\tvertices { /* numVertices = */ 3\n"
    "\t/* 0 */ ( 0.1 2 -0.5 )\n"
    "\t/* 1 */ ( 64 0 0 )\n"
    "\t/* 2 */ ( 0 64 0 )\n"
    "\t}\n"
    "\tedges { /* numEdges = */ 4\n"
    "\t/* 0 */ ( 0 0 ) 0 0\n"
    "\t/* 1 */ ( 0 1 ) 0 1\n"
    "\t/* 2 */ ( 1 2 ) 0 1\n"
    "\t/* 3 */ ( 2 0 ) 1 1\n"
    "\t}\n"
    "\tnodes {\n"
    "\t( 0 32 )\n"
    "\t( -1 0 )\n"
    "\t( -1 0 )\n"
    "\t}\n"
    "\tpolygons /* polygonMemory = */ 72 {\n"
    "\t3 ( 1 2 3 ) ( 0 0 1 ) 0 ( 0 0 -0.5 ) ( 64 64 0 ) \"textures/test/wall\"\n"
    "\t}\n"
    "\tbrushes /* brushMemory = */ 112 {\n"
    "\t4 {\n"
    "\t\t( 0 0 1 ) 0\n"
    "\t\t( 0 0 -1 ) 16\n"
    "\t\t( 1 0 0 ) 64\n"
    "\t\t( -1 0 0 ) 0\n"
    "\t} ( 0 0 -16 ) ( 64 64 0 ) \"solid,playerclip\"\n"
    "\t}\n"
    "}\n";

// Gives the tests a manager with an empty map loaded, so its table starts without models and the
// first text a test reads becomes cm.models[0]. Tests derive their broken or unusual files from
// triangleFile by replacing text.
class CollisionFileTest : public koCollisionTest {
protected:
    void SetUp() override {
        // The base SetUp has to come first: it registers the materials and starts the system that
        // parsing and loading the map then rely on.
        koCollisionTest::SetUp();
        fs.Put("maps/empty.map", "Version 3\n");
        map = ParseMap("maps/empty.map");
        cm.LoadMap(map.get(), false);
    }
    // Loads text as if it were models/t.cm, the name that appears in the expected messages. It
    // returns false when the file is refused with a message and throws koException on a syntax
    // error. The default crc of 0 accepts whatever checksum the file carries.
    bool Read(const std::string& text, unsigned int crc = 0) {
        return cm.LoadCollisionModelText(text.c_str(), static_cast<int>(text.size()), "models/t.cm", crc);
    }
    static std::string Replace(std::string text, const std::string& from, const std::string& to) {
        const size_t pos = text.find(from);
        EXPECT_NE(pos, std::string::npos) << from;
        // std::string::replace throws std::out_of_range when given npos, so a missing pattern is
        // reported above and the text goes back unchanged.
        if (pos != std::string::npos) {
            text.replace(pos, from.size(), to);
        }
        return text;
    }
    // The edges block first, the brushes before the polygons.
    static std::string Reordered() {
        // Nodes stay ahead of brushes and polygons because the reader refuses polygons that come
        // before nodes. Edges may come before vertices, although they name vertices that have not
        // been read yet.
        const std::string t = triangleFile;
        // Cuts from one block's heading up to the heading of the block that follows it in
        // triangleFile, so it works only for neighbouring blocks given in file order.
        auto block = [&t](const char* head, const char* next) {
            const size_t a = t.find(head);
            return t.substr(a, t.find(next) - a);
        };
        const std::string vertices = block("\tvertices", "\tedges");
        const std::string edges = block("\tedges", "\tnodes");
        const std::string nodes = block("\tnodes", "\tpolygons");
        const std::string polygons = block("\tpolygons", "\tbrushes");
        // The pattern "}\n}\n" first matches at the end, where the brushes block and then the
        // model close. The cut stops before both braces, so the block's own brace is added back
        // here and the model's brace on the next line.
        const std::string brushes = block("\tbrushes", "}\n}\n") + "}\n";
        return t.substr(0, t.find("\tvertices")) + edges + vertices + nodes + brushes + polygons + "}\n";
    }
    // Writes the models from first up to but not including last, with checksum 0, and returns the
    // text. Write(1, 2) therefore writes just the second model. The manager is given the name
    // without the .cm extension.
    std::string Write(int first, int last) {
        cm.WriteCollisionModelsToFile("models/out", first, last, 0);
        return fs.files["models/out.cm"];
    }
    // Collects output for failure messages: first the printed text, then the warnings, one to a
    // line. The order in which prints and warnings alternated is lost, and engine errors are not
    // included.
    std::string AllText() const {
        std::string all = services.common.printed;
        for (const std::string& w : services.common.warnings) {
            all += w + "\n";
        }
        return all;
    }
    // The fixture is destroyed after TearDown has run, so the parsed map still exists while the
    // manager frees its data.
    std::unique_ptr<koMapFile> map;
};

TEST_F(CollisionFileTest, WriteReadWriteIsByteIdentical) {
    ASSERT_TRUE(Read(triangleFile));
    ASSERT_EQ(cm.numModels, 1);
    const std::string first = Write(0, 1);
    // 0.1 has no exact float value; the nearest float, rounded to ten decimals, prints as
    // 0.1000000015. Reading that text gives the same float again, which is what lets the second
    // write match the first byte for byte.
    EXPECT_NE(first.find("( 0.1000000015 2 -0.5 )"), std::string::npos) << first;
    EXPECT_NE(first.find("\tpolygons /* polygonMemory = */ 72 {\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\t} ( 0 0 -16 ) ( 64 64 0 ) \"solid,playerclip\"\n"), std::string::npos) << first;
    // Reading the written text adds a second model beside the first, even though both are named
    // "tri".
    ASSERT_TRUE(Read(first));
    ASSERT_EQ(cm.numModels, 2);
    EXPECT_EQ(Write(1, 2), first);

    koCollisionModelLocal* tri = cm.models[1];
    EXPECT_EQ(tri->numVertices, 3);
    EXPECT_EQ(tri->numEdges, 4);
    // The first number after an edge's vertex pair marks it as internal, and only edge 3, "( 2 0 )
    // 1 1", has it set. Edge 0 is counted in numEdges, but no polygon may refer to it.
    EXPECT_EQ(tri->numInternalEdges, 1);
    EXPECT_EQ(tri->numNodes, 3);
    EXPECT_EQ(tri->numPolygons, 1);
    EXPECT_EQ(tri->numBrushes, 1);
    // 9 is the value of "solid,playerclip"; AcceptedVariants reads the same brush with a plain 9
    // in its place.
    EXPECT_EQ(tri->contents, 9);
    EXPECT_EQ(tri->polygonMemory, 72);
    ASSERT_NE(tri->polygonBlock, nullptr);
    // polygonBlock + 1 is the first byte after the block's header. The polygon counts as 72 bytes
    // in polygonMemory, but carving it moves next by 80, which is 72 rounded up to a multiple of
    // 16.
    EXPECT_EQ(tri->polygonBlock->next, reinterpret_cast<uint8_t*>(tri->polygonBlock + 1) + 80)
        << "the polygon was carved from the pool";
    // The fixed part is 96 for vertices, 192 for edges, 72 for the polygon, 112 for the brush and
    // 144 for nodes, 616 in all. Each reference adds 16, and their number is taken from the model
    // because it depends on where the records were placed in the tree.
    EXPECT_EQ(tri->usedMemory,
              3 * 32 + 4 * 48 + 72 + 112 + 3 * 48 + 16 * (tri->numPolygonRefs + tri->numBrushRefs));
}

// Each record goes into the tree as it is read, at the head of its leaves'
// lists: two polygons of one leaf are listed, and written, last read first.
TEST_F(CollisionFileTest, RecordsArePlacedAsTheyAreRead) {
    const std::string wall = "\t3 ( 1 2 3 ) ( 0 0 1 ) 0 ( 0 0 -0.5 ) ( 64 64 0 ) \"textures/test/wall\"\n";
    const std::string other = "\t3 ( 1 2 3 ) ( 0 0 1 ) 0 ( 0 0 -0.5 ) ( 64 64 0 ) \"textures/test/other\"\n";
    // The polygon head still says 72 bytes although two polygons now follow it; the reader has to
    // take both.
    ASSERT_TRUE(Read(Replace(triangleFile, wall, wall + other))) << AllText();
    const koCollisionModelLocal* m = cm.models[0];
    ASSERT_EQ(m->numPolygons, 2);
    // Takes the root's list if it has one, otherwise that of the first child with polygons. The
    // root is the split node "( 0 32 )", so both children exist.
    const cm_polygonRef_s* first = m->node->polygons;
    for (const cm_node_s* child : m->node->children) {
        first = first != nullptr ? first : child->polygons;
    }
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_STREQ(first->p->material->GetName(), "textures/test/other");
    EXPECT_STREQ(first->next->p->material->GetName(), "textures/test/wall");
    const std::string written = Write(0, 1);
    const size_t otherAt = written.find("\"textures/test/other\"");
    ASSERT_NE(otherAt, std::string::npos) << written;
    EXPECT_LT(otherAt, written.find("\"textures/test/wall\"")) << written;
}

TEST_F(CollisionFileTest, AcceptedVariants) {
    struct Case {
        const char* name;
        std::string text;
        // Expected contents and primitiveNum of the single brush. primitiveNum is 0 unless a
        // number follows the contents string, as the 17 does in one case.
        int contents;
        int primitiveNum;
        // A single number in the polygon head sets the pool size. With no number, or with two as
        // in "12 1240 {", the file is still accepted but no pool is made.
        int polygonPool;  // bytes of the polygon pool, -1 for none
    } cases[] = {
        {"as written", triangleFile, 9, 0, 72},
        {"version 3", Replace(triangleFile, "\"1.00\"", "3"), 9, 0, 72},
        {"version \"3.00\"", Replace(triangleFile, "\"1.00\"", "\"3.00\""), 9, 0, 72},
        {"version 3.00", Replace(triangleFile, "\"1.00\"", "3.00"), 9, 0, 72},
        {"number after name", Replace(triangleFile, "\"tri\" {", "\"tri\" 7 {"), 9, 0, 72},
        {"polygon head without number", Replace(triangleFile, "/* polygonMemory = */ 72 {", "{"), 9, 0, -1},
        {"polygon head of 1240", Replace(triangleFile, "/* polygonMemory = */ 72 {", "1240 {"), 9, 0, 1240},
        {"polygon head of two numbers", Replace(triangleFile, "/* polygonMemory = */ 72 {", "12 1240 {"), 9,
         0, -1},
        {"brush head of two numbers", Replace(triangleFile, "/* brushMemory = */ 112 {", "1 2 {"), 9, 0, 72},
        {"contents with primitive", Replace(triangleFile, "\"solid,playerclip\"", "\"solid,playerclip\" 17"),
         9, 17, 72},
        {"contents as number", Replace(triangleFile, "\"solid,playerclip\"", "9"), 9, 0, 72},
        {"trailing groups",
         Replace(triangleFile, "\"textures/test/wall\"\n",
                 "\"textures/test/wall\" ( 1 2 ) 3 ( 4 5 ) 6 ( 7 8 ) 9\n"),
         9, 0, 72},
        {"blocks in another order", Reordered(), 9, 0, 72},
    };
    for (Case& c : cases) {
        // Models of earlier cases stay in the table, so the new one is found at the index equal to
        // the previous count.
        const int before = cm.numModels;
        ASSERT_TRUE(Read(c.text)) << c.name << "\n" << AllText();
        ASSERT_EQ(cm.numModels, before + 1) << c.name;
        koCollisionModelLocal* m = cm.models[before];
        EXPECT_STREQ(m->GetName(), "tri") << c.name;
        ASSERT_EQ(m->numBrushes, 1) << c.name;
        // The brush bounds run from 0 to 64 in x and y, across the split distance of 32, so the
        // brush may hang in a leaf or at the root. Both places are tried.
        const cm_brush_s* brush =
            m->node->children[1]->brushes != nullptr ? m->node->children[1]->brushes->b : m->node->brushes->b;
        EXPECT_EQ(brush->contents, c.contents) << c.name;
        EXPECT_EQ(brush->primitiveNum, c.primitiveNum) << c.name;
        EXPECT_EQ(brush->material, nullptr) << c.name;
        if (c.polygonPool < 0) {
            EXPECT_EQ(m->polygonBlock, nullptr) << c.name;
        } else {
            ASSERT_NE(m->polygonBlock, nullptr) << c.name;
            // The one polygon has already taken 80 bytes, so they are added back before comparing.
            // A head of 1240 must leave at least 1160.
            EXPECT_GE(m->polygonBlock->bytesRemaining + 80, c.polygonPool) << c.name;
        }
    }
}

TEST_F(CollisionFileTest, VersionsAndChecksums) {
    services.common.warnings.clear();
    // The version is not compared as a number: 1.0 equals 1.00 in value and is still refused.
    EXPECT_FALSE(Read(Replace(triangleFile, "\"1.00\"", "1.0")));
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "models/t.cm has version 1.0 instead of 1.00");

    // 4294967295 is the largest 32-bit unsigned value, so the checksum has to be read without
    // passing through a signed int.
    const std::string stale = Replace(triangleFile, "\n\n0\n\n", "\n\n4294967295\n\n");
    services.common.printed.clear();
    EXPECT_FALSE(Read(stale, 1234));
    EXPECT_EQ(services.common.printed, "models/t.cm is out of date\n");
    EXPECT_TRUE(Read(stale, 4294967295u));
    // A checksum of 0 from the caller turns the comparison off. The next check shows that a 0 in
    // the file does not: a caller that expects 1234 refuses it.
    EXPECT_TRUE(Read(stale, 0));
    EXPECT_FALSE(Read(triangleFile, 1234)) << "a single-model file has CRC 0";
}

TEST_F(CollisionFileTest, InlinedClipModelsAreCounted) {
    std::string text = triangleFile;
    // Cuts off the version and checksum lines, so that the copies appended below share the single
    // header at the top.
    const std::string block = text.substr(text.find("collisionModel"));
    text += Replace(block, "\"tri\"", "\"inlined_proc_clip_7\"");
    text += Replace(block, "\"tri\"", "\"Inlined_proc_clip_8\"");
    ASSERT_TRUE(Read(text));
    // The name prefix is matched with regard to case: "Inlined_proc_clip_8" is loaded as a model
    // but not counted.
    EXPECT_EQ(cm.GetNumInlinedProcClipModels(), 1);
    EXPECT_EQ(cm.numModels, 3);
}

// A syntax error is the lexer's: an engine error naming the file and line,
// which abandons the load; the models read before it are taken back out.
TEST_F(CollisionFileTest, SyntaxErrorsAreTheLexersError) {
    const std::string t = triangleFile;
    struct Case {
        const char* name;
        std::string text;
        // The start of the expected message. Entries that stop after the line number, or before
        // it, leave the rest of the wording open.
        const char* error;
    } cases[] = {
        {"no identifier", Replace(t, "CM ", "XM "), "file models/t.cm, line 1: expected 'CM' but found 'XM'"},
        {"no checksum", Replace(t, "\n\n0\n\n", "\n\nabc\n\n"), "file models/t.cm, line 3: "},
        {"bad keyword", Replace(t, "\tnodes {", "\tnodez {"),
         "file models/t.cm, line 17: ParseCollisionModel: bad token \"nodez\""},
        {"bad top token", t + "junk\n",
         "file models/t.cm, line 34: koCollisionModelManagerLocal::LoadCollisionModelFile: bad token "
         "\"junk\""},
        {"end inside a block", t.substr(0, t.find("72 {\n") + 5),
         "file models/t.cm, line 23: ParsePolygons: unexpected end of file"},
        {"end after model name", t.substr(0, t.find("\"tri\"") + 5),
         "file models/t.cm, line 5: ParseCollisionModel: unexpected end of file after model name"},
        {"end before the model closes", t.substr(0, t.rfind("}")), "file models/t.cm, line "},
        {"vertex count beyond the vectors", Replace(t, "*/ 3\n", "*/ 4\n"), "file models/t.cm, line 10: "},
        {"missing child", Replace(t, "\t( 0 32 )\n\t( -1 0 )\n\t( -1 0 )\n", "\t( 0 32 )\n\t( -1 0 )\n"),
         "file models/t.cm, line 20: expected '(' but found '}'"},
        {"minus before a pool size", Replace(t, "/* polygonMemory = */ 72 {", "-5 {"),
         "file models/t.cm, line 22: ParsePolygons: expected '{' but found '-'"},
        {"bad polygon head", Replace(t, "/* polygonMemory = */ 72 {", "x {"),
         "file models/t.cm, line 22: ParsePolygons: expected '{' but found 'x'"},
        {"bad brush head", Replace(t, "/* brushMemory = */ 112 {", "112 x {"),
         "file models/t.cm, line 25: ParseBrushes: expected '{' but found 'x'"},
        {"stray quote in contents", Replace(t, "\"solid,playerclip\"", "\"solid,\\\"playerclip\""),
         "file ContentsFromString, line 1: missing trailing quote"},
        {"second model broken", t + Replace(t.substr(t.find("collisionModel")), "\tnodes {", "\tnodez {"),
         "file models/t.cm, line 46: ParseCollisionModel: bad token \"nodez\""},
    };
    for (const Case& c : cases) {
        // In the last case the first model is complete before the second one fails, so an
        // unchanged count shows that it was removed again.
        const int before = cm.numModels;
        services.common.errors.clear();
        EXPECT_THROW(Read(c.text), koException) << c.name;
        ASSERT_EQ(services.common.errors.size(), 1u) << c.name;
        // rfind with position 0 can match only at the start of the string, which makes this a test
        // for a prefix.
        EXPECT_EQ(services.common.errors[0].rfind(c.error, 0), 0u)
            << c.name << ": " << services.common.errors[0];
        EXPECT_EQ(cm.numModels, before) << c.name;
        EXPECT_EQ(cm.numInlinedProcClipModels, 0) << c.name;
    }
    EXPECT_TRUE(Read(t)) << "the table still takes a good file";
}

// A count, index or size the model cannot hold refuses the file with a
// warning at its place; the table is left as it was.
TEST_F(CollisionFileTest, OutOfRangeValuesAreRefusedWhole) {
    const std::string t = triangleFile;
    // These three blocks are cut out so cases can drop or move them whole. The "no nodes" case
    // removes polygons and brushes too, because polygons without nodes would be refused earlier
    // with a different warning.
    const std::string nodes = "\tnodes {\n\t( 0 32 )\n\t( -1 0 )\n\t( -1 0 )\n\t}\n";
    const std::string polygons = t.substr(t.find("\tpolygons"), t.find("\tbrushes") - t.find("\tpolygons"));
    const std::string brushes = t.substr(t.find("\tbrushes"), t.rfind("}") - t.find("\tbrushes"));
    struct Case {
        const char* name;
        std::string text;
        // Text to be found anywhere in the first warning. For example, "( 1 -2 3 )" runs edge 1
        // from vertex 0 to 1 and then edge 2 backwards from 2 to 1, so the edges do not join up.
        const char* warning;
    } cases[] = {
        {"negative vertex count", Replace(t, "*/ 3\n", "*/ -3\n"),
         "file models/t.cm, line 6: ParseVertices: bad numVertices -3"},
        {"huge vertex count", Replace(t, "*/ 3\n", "*/ 2000000000\n"), "ParseVertices: bad numVertices"},
        {"vertex count beyond the file", Replace(t, "*/ 3\n", "*/ 100000\n"),
         "ParseVertices: bad numVertices"},
        {"edge count beyond the file", Replace(t, "*/ 4\n", "*/ 100000\n"), "ParseEdges: bad numEdges"},
        {"edge flag out of range", Replace(t, "( 2 0 ) 1 1", "( 2 0 ) 5 1"), "ParseEdges: bad edge 3"},
        {"edge vertex out of range", Replace(t, "( 1 2 ) 0 1", "( 1 9 ) 0 1"),
         "edge 2 of model 'tri' has a bad vertex"},
        {"edge vertex negative", Replace(t, "( 1 2 ) 0 1", "( 1 -2 ) 0 1"),
         "edge 2 of model 'tri' has a bad vertex"},
        {"polygon edge out of range", Replace(t, "( 1 2 3 )", "( 1 2 4 )"), "model 'tri' has a bad polygon"},
        {"polygon edge zero", Replace(t, "( 1 2 3 )", "( 1 0 3 )"), "model 'tri' has a bad polygon"},
        {"polygon does not close", Replace(t, "( 1 2 3 )", "( 1 -2 3 )"), "model 'tri' has a bad polygon"},
        {"polygon with too many edges", Replace(t, "\t3 ( 1 2 3 )", "\t65 ( 1 2 3 )"),
         "ParsePolygons: polygon with 65 edges"},
        {"polygon with two edges", Replace(t, "\t3 ( 1 2 3 )", "\t2 ( 1 2 )"),
         "ParsePolygons: polygon with 2 edges"},
        {"polygons before nodes",
         Replace(Replace(t, nodes, ""), "\tbrushes", "\tnodes {\n\t( -1 0 )\n\t}\n\tbrushes"),
         "ParsePolygons: polygons before nodes"},
        {"no nodes", Replace(Replace(Replace(t, nodes, ""), polygons, ""), brushes, ""),
         "model 'tri' has no nodes"},
        {"second nodes block", Replace(t, nodes, nodes + nodes), "ParseCollisionModel: second nodes block"},
        {"bad plane type", Replace(t, "\t( 0 32 )", "\t( 7 32 )"), "ParseNodes: bad plane type 7"},
        {"huge pool", Replace(t, "/* polygonMemory = */ 72 {", "2000000000 {"),
         "ParsePolygons: bad polygonMemory"},
        {"brush with negative planes", Replace(t, "\t4 {\n", "\t-4 {\n"),
         "ParseBrushes: brush with -4 planes"},
        {"second model out of range",
         t + Replace(t.substr(t.find("collisionModel")), "( 1 2 3 )", "( 1 2 9 )"),
         "model 'tri' has a bad polygon"},
    };
    for (const Case& c : cases) {
        const int before = cm.numModels;
        services.common.warnings.clear();
        services.common.errors.clear();
        EXPECT_FALSE(Read(c.text)) << c.name;
        // The streamed message is evaluated only when the check fails, so errors[0] is not touched
        // while the list is empty.
        EXPECT_TRUE(services.common.errors.empty()) << c.name << ": " << services.common.errors[0];
        EXPECT_EQ(cm.numModels, before) << c.name;
        EXPECT_EQ(cm.numInlinedProcClipModels, 0) << c.name;
        // A refusal gives exactly two warnings: the one that names the line and the bad value,
        // then the general one that the file was not used.
        ASSERT_EQ(services.common.warnings.size(), 2u) << c.name << "\n" << AllText();
        EXPECT_EQ(services.common.warnings[0].rfind("file models/t.cm, line ", 0), 0u) << c.name;
        EXPECT_NE(services.common.warnings[0].find(c.warning), std::string::npos)
            << c.name << ": " << services.common.warnings[0];
        EXPECT_EQ(
            services.common.warnings[1],
            "koCollisionModelManagerLocal::LoadCollisionModelFile: models/t.cm is malformed and was not used")
            << c.name;
    }
    EXPECT_TRUE(Read(t)) << "the table still takes a good file";
}

// Planes written without spaces take eight characters each: a brush of
// many, last in its file, is still read.
TEST_F(CollisionFileTest, PlanesWrittenCompactlyAreRead) {
    std::string planes;
    for (int i = 0; i < 40; i++) {
        // Seven characters for "(0 0 1)" and one digit for the distance; i % 10 keeps it to one
        // digit. The 40 planes take 320 characters, so a limit on the plane count derived from the
        // remaining text must allow for eight characters a plane.
        planes += "(0 0 1)" + std::to_string(i % 10);
    }
    const std::string t = triangleFile;
    // Runs from the brush's plane count to just before the brace that closes the brushes block, so
    // the old bounds and contents are replaced along with the planes.
    const std::string brush = t.substr(t.find("\t4 {"), t.rfind("\t}\n}") - t.find("\t4 {"));
    ASSERT_TRUE(Read(Replace(t, brush, "\t40{" + planes + "}(0 0 -16)(64 64 0)\"solid\"\n"))) << AllText();
    const koCollisionModelLocal* m = cm.models[cm.numModels - 1];
    ASSERT_EQ(m->numBrushes, 1);
    const cm_brush_s* b =
        m->node->children[1]->brushes != nullptr ? m->node->children[1]->brushes->b : m->node->brushes->b;
    EXPECT_EQ(b->numPlanes, 40);
    // Checks the last plane, to show that reading went on to the end of the list.
    EXPECT_EQ(b->planes[39].Normal(), koVec3(0, 0, 1));
}

TEST_F(CollisionFileTest, BadMapFileIsRebuiltWithAWarning) {
    // SetUp left the empty map loaded; it is released before another map takes its place.
    cm.FreeMap(nullptr);
    fs.Put(
        "maps/box.map", "Version 3\n{\n\"classname\" \"worldspawn\"\n" + [] {
            const float mins[3] = {0, 0, 0};
            const float maxs[3] = {64, 64, 64};
            return Box(mins, maxs);
        }() + "}\n");
    // The map is parsed first because its geometry CRC goes into the collision file below. With
    // any other nonzero checksum the file would be refused as out of date, and the bad edge 99
    // would not be what rejects it.
    std::unique_ptr<koMapFile> box = ParseMap("maps/box.map");
    // A file of the map's geometry CRC that refers to an edge it lacks.
    fs.files["maps/box.cm"] = Replace(Replace(triangleFile, "( 1 2 3 )", "( 1 2 99 )"), "\n\n0\n\n",
                                      "\n\n" + std::to_string(box->GetGeometryCRC()) + "\n\n");
    services.common.warnings.clear();
    services.common.printed.clear();
    cm.LoadMap(box.get(), false);
    EXPECT_NE(AllText().find("maps/box.cm is malformed"), std::string::npos) << AllText();
    EXPECT_NE(Printed().find("writing maps/box.cm\n"), std::string::npos) << Printed();
    ASSERT_EQ(cm.numModels, 1);
    // The name and the six polygons, one for each side of the box, show that the model was built
    // from the map; the refused file holds one polygon in a model named "tri".
    EXPECT_STREQ(cm.models[0]->GetName(), "worldMap");
    EXPECT_EQ(cm.models[0]->numPolygons, 6);
}

TEST_F(CollisionFileTest, TooManyModelsIsAnEngineError) {
    // Sets only the count, without filling the table, to reach the limit cheaply.
    cm.numModels = CM_MAX_MODELS;
    EXPECT_THROW(Read(triangleFile), koException);
    // Has to be reset before TearDown calls FreeMap, as the count claims models that were never
    // loaded. EXPECT_THROW does not leave the test on failure, so this line is still reached.
    cm.numModels = 0;
}

}  // namespace
