/*
 * Checks how map text is parsed into entities, brushes and patches, and how these are merged,
 * resolved, checksummed and written back. Input is either a string handed straight to the entity
 * parser or a file placed in an in-memory table that koMapFile opens by path. Output goes to real
 * files in a temporary folder, since saving ends in a rename. The fixture installs its own file
 * system, declaration manager and material hook in globals before each test and undoes this
 * afterwards. Errors, warnings and printed text are gathered by the shared test services and
 * compared literally, so rewording a message breaks tests here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/DeclManagerLocal.h"
#include "framework/File.h"
#include "library/TextBuffer.h"
#include "library/TokenStream.h"
#include "library/geometry/MapFile.h"
#include "library/math/Math.h"
#include "support/TestServices.h"

namespace {

const int MAP_FLAGS = LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES;

// Binary mode keeps line endings as they are on disk, so results can be compared byte for byte. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadDisk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads from the in-memory files first, then from a temporary folder, and
// writes real files into that folder so that writes can be renamed.
class koDiskFileSystem : public koTestFileSystem {
public:
    // While this is set, opening a file for writing returns null, which stands in for a disk that
    // refuses the write.
    bool failOpen = false;

    // The base path argument is ignored: relative paths land under diskRoot. Folders are not
    // created on the way, so the target folder has to exist already.
    koFile* OpenFileWrite(const char* relativePath, const char*) override {
        return OpenDisk(diskRoot + "/" + relativePath);
    }
    koFile* OpenExplicitFileWrite(const char* OSPath) override { return OpenDisk(OSPath); }
    // The cast tells the two kinds of file apart. Those made by OpenDisk are plain heap objects
    // and are deleted here; other files, and null, go back to the base class that handed them out.
    void CloseFile(koFile* f) override {
        if (dynamic_cast<koFile_Permanent*>(f) != nullptr) {
            delete f;
        } else {
            koTestFileSystem::CloseFile(f);
        }
    }
    bool CloseWrittenFile(koFile* f) override {
        koFile_Permanent* written = dynamic_cast<koFile_Permanent*>(f);
        if (written == nullptr) {
            return koTestFileSystem::CloseWrittenFile(f);
        }
        // The stream is closed by hand before the delete because a destructor could not return the
        // result, and the caller needs it to decide whether the written file may replace the old
        // one.
        const bool whole = written->CloseStream();
        delete f;
        return whole;
    }
    // Both paths are under diskRoot, so the rename stays on one file system. POSIX rename replaces
    // an existing target in one step, so a reader sees either the old map or the new one.
    bool RenameFile(const char* fromRelative, const char* toRelative, const char*) override {
        const std::string from = diskRoot + "/" + fromRelative;
        return std::rename(from.c_str(), (diskRoot + "/" + toRelative).c_str()) == 0;
    }
    void RemoveFile(const char* relativePath) override {
        std::remove((diskRoot + "/" + relativePath).c_str());
    }

private:
    // Opens with truncation, so an existing file loses its content at once. The caller owns the
    // returned object and gives it back through CloseFile or CloseWrittenFile.
    koFile* OpenDisk(const std::string& path) {
        FILE* fp = failOpen ? nullptr : fopen(path.c_str(), "wb");
        if (fp == nullptr) {
            return nullptr;
        }
        koFile_Permanent* f = new koFile_Permanent();
        f->name = path.c_str();
        f->fullPath = path.c_str();
        f->mode = FS_WRITE;
        f->handle = fp;
        return f;
    }
};

// Records the materials the reader registers.
class koRecordingDeclManager : public koDeclManagerLocal {
public:
    // Names in call order with repeats kept. A lookup without a default gets a suffix, so
    // comparing the plain name also checks that a default was asked for.
    std::vector<std::string> lookups;
    const koMaterial* FindMaterial(const char* name, bool makeDefault) override {
        lookups.push_back(std::string(name) + (makeDefault ? "" : " (no default)"));
        return nullptr;
    }
};

class MapFileTest : public koServicesTest {
protected:
    koDiskFileSystem disk;
    koRecordingDeclManager decls;
    // Holds the previous global manager between SetUp and TearDown.
    koDeclManager* savedDecls = nullptr;
    std::string root;

    // Runs once before the first test of the suite; the parsing and plane code under test relies
    // on the math library being set up.
    static void SetUpTestSuite() { koMath::Init(); }

    void SetUp() override {
        char pattern[] = "/tmp/tw_mapfile_XXXXXX";
        // mkdtemp writes the unique name into the buffer it is given, so the pattern must be a
        // writable array and not a string literal.
        root = mkdtemp(pattern);
        // fopen does not create folders, and the tests write to paths below maps/.
        mkdir((root + "/maps").c_str(), 0755);
        disk.diskRoot = root;
        ::fileSystem = koLib::fileSystem = &disk;
        savedDecls = declManager;
        declManager = &decls;
        // This hook is static and shared by all maps in the process, so TearDown clears it;
        // otherwise later tests would go on looking up materials through it.
        koMapFile::materialLookup = DeclManager_MapFileMaterial;
    }
    void TearDown() override {
        ::fileSystem = koLib::fileSystem = &services.files;
        // The globals point at members of this fixture, which is destroyed right after TearDown,
        // so they have to be restored here.
        declManager = savedDecls;
        koMapFile::materialLookup = nullptr;
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0) {
            ADD_FAILURE() << "could not remove " << root;
        }
    }

    // A second call with the same path replaces both text and time stamp, which lets a loop reuse
    // one path for several inputs.
    void AddFile(const std::string& path, const std::string& text, int64_t stamp = 0) {
        disk.files[path] = text;
        disk.timestamps[path] = stamp;
    }
    // Copies a data file from the source tree into the in-memory table, so onebrush.map is then
    // opened as maps/onebrush.map.
    void AddFixture(const std::string& name) { AddFile("maps/" + name, ReadDisk(Data(name))); }
    static std::string Data(const std::string& name) {
        return std::string(TW_TEST_DATA_DIR) + "/library/maps/" + name;
    }
    // Looks only in the temporary folder and not in the in-memory table, so it shows what really
    // reached the disk.
    std::string Written(const std::string& path) { return ReadDisk(root + "/" + path); }

    // The last engine error raised through the token stream.
    std::string LastError() const {
        return services.common.errors.empty() ? std::string() : services.common.errors.back();
    }
};

// Parses one entity; syntax errors of the token stream itself stay silent so
// that the map reader's own message is the one raised.
koMapEntity* ParseEntity(const std::string& text, int version = CURRENT_MAP_VERSION) {
    // The lexer lives only for this call. The caller owns the returned entity and must delete it,
    // unless the parse throws.
    Lexer src(text.c_str(), (int)text.size(), "test", MAP_FLAGS | LEXOPT_SILENT_ERRORS);
    return koMapEntity::Parse(src, true, version);
}

// The type is checked with EXPECT because ASSERT needs a function that returns void. The index
// must be that of a brush, as the cast itself checks nothing.
const koMapBrush* Brush(const koMapEntity* e, int i) {
    EXPECT_EQ(e->GetPrimitive(i)->GetType(), koMapPrimitive::TYPE_BRUSH);
    return static_cast<const koMapBrush*>(e->GetPrimitive(i));
}
const koMapPatch* Patch(const koMapEntity* e, int i) {
    EXPECT_EQ(e->GetPrimitive(i)->GetType(), koMapPrimitive::TYPE_PATCH);
    return static_cast<const koMapPatch*>(e->GetPrimitive(i));
}

// The distance d gets a wider tolerance than a, b and c, because it grows with the coordinates
// while the normal's parts stay within -1 to 1.
void ExpectPlane(const koPlane& p, float a, float b, float c, float d) {
    EXPECT_NEAR(p.a, a, 1e-6f);
    EXPECT_NEAR(p.b, b, 1e-6f);
    EXPECT_NEAR(p.c, c, 1e-6f);
    EXPECT_NEAR(p.d, d, 1e-5f);
}

// One brush side through three points at x = 10. Their winding gives the normal (-1 0 0), and -1 *
// 10 + d = 0 makes d = 10.
const char* kPlaneX10 = "( 10 0 0 ) ( 10 1 0 ) ( 10 0 1 ) ( ( 1 0 0 ) ( 0 1 0 ) ) base/x\n";

// Each row is a complete entity text with its own check, parsed separately, so rows can be added
// or moved without affecting the others.
TEST_F(MapFileTest, GrammarRules) {
    struct Case {
        const char* name;
        std::string text;
        // An ASSERT in a check leaves only the lambda, so the loop below still deletes the entity
        // and goes on to the next row.
        std::function<void(const koMapEntity*)> check;
    };
    const Case cases[] = {
        {"pairs, a value on the next line is empty", "{\n\"a\" \"1\"\n\"b\"\n\"c\" \"3\"\nd \"x  \"\n}",
         [](const koMapEntity* e) {
             // The four keys are a, b, c and d. The token after "b" is on the next line, so it is
             // read as the next key and not as the value of b. The key d needs no quotes, and its
             // value loses the trailing spaces.
             EXPECT_EQ(e->epairs.GetNumKeyVals(), 4);
             EXPECT_STREQ(e->epairs.GetText("a"), "1");
             // The default "absent" tells a key with an empty value from a key that does not
             // exist.
             EXPECT_STREQ(e->epairs.GetText("b", "absent"), "");
             EXPECT_STREQ(e->epairs.GetText("c"), "3");
             EXPECT_STREQ(e->epairs.GetText("d"), "x");
         }},
        {"origin applies to the primitives after it, missing numbers are 0",
         std::string("{\n{ brush {\n") + kPlaneX10 + "} }\n\"origin\" \"10 20\"\n{ brush {\n" + kPlaneX10 +
             "} }\n\"origin\" \"30 0 0\"\n}",
         [](const koMapEntity* e) {
             // The first brush precedes any origin and keeps d = 10. For the second the points
             // move by -10 in x, from x = 10 to x = 0, so d becomes 0. The last origin, 30 0 0,
             // follows both brushes and changes neither.
             ExpectPlane(Brush(e, 0)->GetSide(0)->GetPlane(), -1, 0, 0, 10);
             ExpectPlane(Brush(e, 1)->GetSide(0)->GetPlane(), -1, 0, 0, 0);
             // The text is "10 20", so the third number reads as 0.
             EXPECT_EQ(Brush(e, 1)->GetSide(0)->GetOrigin(), koVec3(10, 20, 0));
         }},
        {"the world entity's origin never applies",
         std::string("{\n\"classname\" \"worldspawn\"\n\"origin\" \"10 0 0\"\n{ brush {\n") + kPlaneX10 +
             "} }\n}",
         [](const koMapEntity* e) {
             // With the same origin of 10 0 0, an ordinary entity would give d = 0 here; the world
             // keeps 10.
             ExpectPlane(Brush(e, 0)->GetSide(0)->GetPlane(), -1, 0, 0, 10);
             EXPECT_EQ(Brush(e, 0)->GetSide(0)->GetOrigin(), vec3_origin);
         }},
        {"three points: winding decides the normal, collinear points give -z",
         "{\n{ BrushX {\n"
         "( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) ( ( 1 0 0 ) ( 0 1 0 ) ) m\n"
         "( 1 0 0 ) ( 0 1 0 ) ( 0 0 0 ) ( ( 1 0 0 ) ( 0 1 0 ) ) m\n"
         "( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) ( ( 1 0 0 ) ( 0 1 0 ) ) m\n} }\n}",
         [](const koMapEntity* e) {
             const koMapBrush* b = Brush(e, 0);
             ASSERT_EQ(b->GetNumSides(), 3);
             // The normal is (p2 - p0) x (p1 - p0). For the first side this is (1 0 0) x (0 1 0) =
             // (0 0 1); the second lists the same points in reverse and gets the opposite sign.
             ExpectPlane(b->GetSide(0)->GetPlane(), 0, 0, 1, 0);
             ExpectPlane(b->GetSide(1)->GetPlane(), 0, 0, -1, 0);
             // Points on one line have a zero cross product and so no direction of their own; the
             // expected result is a fixed fallback normal.
             ExpectPlane(b->GetSide(2)->GetPlane(), 0, 0, -1, 0);
         }},
        {"brush pairs come before the sides",
         "{\n{ brushDef3 {\n\"k\" \"v\"\n\"k2\" \"v2\"\n( 0 0 1 -8 ) ( ( 0.5 0 1 ) ( 0 0.5 2 ) ) \"m\"\n} "
         "}\n}",
         [](const koMapEntity* e) {
             const koMapBrush* b = Brush(e, 0);
             EXPECT_STREQ(b->epairs.GetText("k2"), "v2");
             // A brushDef3 side gives its plane directly as four numbers, so no points or winding
             // are involved.
             ExpectPlane(b->GetSide(0)->GetPlane(), 0, 0, 1, -8);
             koVec3 m0, m1;
             b->GetSide(0)->GetTextureMatrix(m0, m1);
             EXPECT_EQ(m0, koVec3(0.5f, 0, 1));
             EXPECT_EQ(m1, koVec3(0, 0.5f, 2));
             EXPECT_STREQ(b->GetSide(0)->GetMaterial(), "m");
         }},
        {"M5 brush: fixed scale and prefix; an empty primitive is an M5 brush",
         "{\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) base/m5 16 32 90 0.5 0.25 1 2 3\n}\n{ }\n}",
         [](const koMapEntity* e) {
             ASSERT_EQ(e->GetNumPrimitives(), 2);
             const koMapBrushSide* s = Brush(e, 0)->GetSide(0);
             // The prefix is added to M5 sides even in the default version, where the brushDef3
             // side of the row above keeps its bare name.
             EXPECT_STREQ(s->GetMaterial(), "textures/base/m5");
             koVec3 m0, m1;
             s->GetTextureMatrix(m0, m1);
             // None of the eight numbers after the material reaches the matrix: it is 1/32 =
             // 0.03125 on the diagonal and 0 elsewhere.
             EXPECT_EQ(m0, koVec3(0.03125f, 0, 0));
             EXPECT_EQ(m1, koVec3(0, 0.03125f, 0));
             EXPECT_EQ(Brush(e, 1)->GetNumSides(), 0);
         }},
        {"patchDef3 keeps its subdivisions; points are taken relative to the origin",
         "{\n\"origin\" \"0 0 64\"\n{ patchDef3 {\n\"p\"\n( 3 1 4 2 0 0 0 )\n"
         "( ( ( 1 2 64 0.5 1 ) ) ( ( 2 2 65 0.5 1 ) ) ( ( 3 2 64 1 1 ) ) )\n} }\n}",
         [](const koMapEntity* e) {
             const koMapPatch* p = Patch(e, 0);
             EXPECT_EQ(p->GetWidth(), 3);
             EXPECT_EQ(p->GetHeight(), 1);
             // The header ( 3 1 4 2 0 0 0 ) holds width 3, height 1 and subdivisions 4 and 2. A
             // patchDef2 header has five numbers and lacks the two subdivisions.
             EXPECT_TRUE(p->GetExplicitlySubdivided());
             EXPECT_EQ(p->GetHorzSubdivisions(), 4);
             EXPECT_EQ(p->GetVertSubdivisions(), 2);
             // The file has ( 2 2 65 ); less the origin 0 0 64 this is ( 2 2 1 ). The index also
             // shows the layout: the outer brackets run over the width, with one group for each of
             // the 3 columns.
             EXPECT_EQ((*p)[1].position, koVec3(2, 2, 1));
             EXPECT_EQ((*p)[2].texCoord.x, 1.0f);
         }},
        {"any other patch keyword reads as patchDef2",
         "{\n{ PATCHfoo {\np\n( 1 2 0 0 0 )\n( ( ( 1 2 3 4 5 ) ( 6 7 8 9 10 ) ) )\n} }\n}",
         [](const koMapEntity* e) {
             const koMapPatch* p = Patch(e, 0);
             EXPECT_FALSE(p->GetExplicitlySubdivided());
             // Width 1 and height 2 make one group of two points, so index 1 is the point in the
             // second row.
             EXPECT_EQ((*p)[1].position, koVec3(6, 7, 8));
             EXPECT_STREQ(p->GetMaterial(), "p");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        koMapEntity* e = ParseEntity(c.text);
        ASSERT_NE(e, nullptr);
        c.check(e);
        delete e;
    }
}

// The same text goes through three versions. Version 1 prefixes materials with textures/, version
// 2 leaves them alone, and both skip the three numbers after a brush side's material.
TEST_F(MapFileTest, VersionsDecidePrefixAndTrailingTokens) {
    const std::string side =
        "{\n{ brushDef3 {\n( 0 0 1 0 ) ( ( 1 0 0 ) ( 0 1 0 ) ) base/x 0 0 0\n} }\n"
        "{ patchDef2 { base/p ( 1 1 0 0 0 ) ( ( ( 0 0 0 0 0 ) ) ) } }\n}";
    for (int version : {1, 2}) {
        koMapEntity* e = ParseEntity(side, version);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(Brush(e, 0)->GetSide(0)->GetMaterial(), version == 1 ? "textures/base/x" : "base/x");
        EXPECT_STREQ(Patch(e, 1)->GetMaterial(), version == 1 ? "textures/base/p" : "base/p");
        delete e;
    }
    // Version 3 expects nothing after the material, so the first of the trailing zeros is taken
    // for the start of another side or pair and refused.
    EXPECT_THROW(ParseEntity(side, 3), koException);
    EXPECT_EQ(LastError(),
              "Lexer: offset: 0 'koMapBrush::Parse: unexpected 0, expected ( or epair key string'");

    struct Case {
        const char* header;
        int version;
    };
    // Without a header the version is 1. A header whose value is a string or is missing gives 0,
    // yet the map still loads. In the "Version" row the brace on the next line is not swallowed as
    // the value, as the entity count of 1 shows.
    const Case headers[] = {
        {"", 1}, {"Version 2\n", 2}, {"Version \"x\"\n", 0}, {"Version\n", 0}, {"Version 3\n", 3}};
    for (const Case& c : headers) {
        SCOPED_TRACE(c.header);
        AddFile("maps/v.map", std::string(c.header) + "{\n\"classname\" \"worldspawn\"\n}\n");
        koMapFile map;
        ASSERT_TRUE(map.Parse("maps/v.map"));
        EXPECT_EQ(map.GetVersion(), c.version);
        EXPECT_EQ(map.GetNumEntities(), 1);
    }
}

TEST_F(MapFileTest, EveryErrorText) {
    // A valid texture matrix, spliced into rows whose mistake lies elsewhere.
    const std::string tm = " ( ( 1 0 0 ) ( 0 1 0 ) ) ";
    struct Case {
        std::string text;
        const char* message;
    };
    // Each row breaks one rule and is otherwise valid up to that point. Line breaks matter: a
    // material must be on the line of its side, and a brush pair's value on the line of its key,
    // in quotes. Brush pairs must precede the sides, and at least one side must follow them.
    // Control points have exactly five numbers, and their count must match the header.
    const Case cases[] = {
        {"foo", "koMapEntity::Parse: { not found, found foo"},
        {"{ {", "koMapEntity::Parse: unexpected EOF"},
        {"{ \"a\" \"b\"", "koMapEntity::Parse: EOF without closing brace"},
        {"{ { brushDef3 { ( 0 0 1 0 )" + tm + "\"m\"", "koMapBrush::Parse: unexpected EOF"},
        {"{ { brushDef3 {\n\"k\" \"v\"\n} } }",
         "koMapBrush::Parse: unexpected }, expected ( or epair key string"},
        {"{ { brushDef3 {\n( 0 0 1 0 )" + tm + "\"m\"\n\"k\" \"v\"\n} } }",
         "koMapBrush::Parse: unexpected k, expected ( or epair key string"},
        {"{ { brushDef3 {\n\"k\"\n\"v\" } } }", "koMapBrush::Parse: expected epair value string not found"},
        {"{ { brushDef3 {\n\"k\" v } } }", "koMapBrush::Parse: expected epair value string not found"},
        {"{ { brushDef3 { ( 0 0 1 )" + tm + "\"m\" } } }",
         "koMapBrush::Parse: unable to read brush side plane definition"},
        {"{ { brush { ( 0 0 0 ) ( 0 1 ) ( 1 0 0 )" + tm + "m } } }",
         "koMapBrush::Parse: unable to read brush side plane definition"},
        {"{ { brushDef3 { ( 0 0 1 0 ) ( ( 1 0 ) ( 0 1 0 ) ) \"m\" } } }",
         "koMapBrush::Parse: unable to read brush side texture matrix"},
        {"{ { brushDef3 { ( 0 0 1 0 )" + tm + "\n\"m\" } } }",
         "koMapBrush::Parse: unable to read brush side material"},
        {"{ { ( 0 0 0 ) ( 0 1 ) ( 1 0 0 ) m 0 0 0 1 1 } }",
         "koMapBrush::ParseM5: unable to read brush side plane definition"},
        {"{ { ( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 )\nm 0 0 0 1 1 } }",
         "koMapBrush::ParseM5: unable to read brush side material"},
        {"{ { patchDef2 {", "koMapPatch::Parse: unexpected EOF"},
        {"{ { patchDef3 { m ( 3 3 0 0 0 ) x } } }", "koMapPatch::Parse: unable to Parse patchDef3 info"},
        {"{ { patchDef2 { m ( 3 3 0 ) x } } }", "koMapPatch::Parse: unable to parse patchDef2 info"},
        {"{ { patchDef2 { m ( 1 1 0 0 0 ) x", "koMapPatch::Parse: bad patch vertex data"},
        {"{ { patchDef2 { m ( 1 1 0 0 0 ) ( x", "koMapPatch::Parse: bad vertex row data"},
        {"{ { patchDef2 { m ( 1 1 0 0 0 ) ( ( ( 0 0 0 0 0 0 ) ) ) } } }",
         "koMapPatch::Parse: bad vertex column data"},
        {"{ { patchDef2 { m ( 1 1 0 0 0 ) ( ( ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) ) ) } } }",
         "koMapPatch::Parse: unable to parse patch control points"},
        {"{ { patchDef2 { m ( 1 1 0 0 0 ) ( ( ( 0 0 0 0 0 ) ) } } }",
         "koMapPatch::Parse: unable to parse patch control points, no closure"},
        // Sizes and counts come from the file and are checked before use.
        {"{ { patchDef2 { m ( 1e30 3 0 0 0 ) ( ) } } }", "koMapPatch::Parse: invalid patch size 1e+30 x 3"},
        {"{ { patchDef2 { m ( 999 999 0 0 0 ) ( ) } } }", "koMapPatch::Parse: invalid patch size 999 x 999"},
        {"{ { patchDef3 { m ( 3 3 -1 2 0 0 0 ) ( ) } } }",
         "koMapPatch::Parse: invalid patch subdivisions -1 x 2"},
        {"{ { patchDef3 { m ( 1023 3 1024 1024 0 0 0 ) ( ) } } }",
         "koMapPatch::Parse: invalid patch subdivisions 1024 x 1024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THROW(ParseEntity(c.text), koException);
        EXPECT_EQ(LastError(), std::string("Lexer: offset: 0 '") + c.message + "'");
    }
    // Bad map text raises an error that can be caught; none of the rows above may stop the engine.
    EXPECT_TRUE(services.common.fatals.empty());

    // A size below 1 stops the engine from the patch's own size check.
    const Case small[] = {
        {"{ { patchDef2 { m ( 0 3 0 0 0 ) ( ) } } }", "koSurface_Patch::SetSize: invalid patchWidth"},
        {"{ { patchDef2 { m ( 0.5 3 0 0 0 ) ( ) } } }", "koSurface_Patch::SetSize: invalid patchWidth"},
        {"{ { patchDef2 { m ( 3 -1e30 0 0 0 ) ( ) } } }", "koSurface_Patch::SetSize: invalid patchHeight"},
    };
    // The width 0.5 is reported like 0: it is cut to a whole number, not rounded up.
    for (const Case& c : small) {
        SCOPED_TRACE(c.text);
        // The count of exactly one fatal error below is for this row alone, so what earlier rows
        // raised must go first.
        services.common.Clear();
        EXPECT_THROW(ParseEntity(c.text), koTestFatalError);
        ASSERT_EQ(services.common.fatals.size(), 1u);
        EXPECT_EQ(services.common.fatals[0], c.message);
    }
}

// The world entity is complete before the second entity fails in its brush, so the map keeps one
// entity while the broken one is dropped.
TEST_F(MapFileTest, SyntaxErrorKeepsCompletedEntities) {
    AddFile("maps/bad.map",
            "{\n\"classname\" \"worldspawn\"\n}\n{\n\"a\" \"b\"\n{ brushDef3 { oops } }\n}\n");
    koMapFile map;
    EXPECT_THROW(map.Parse("maps/bad.map"), koException);
    EXPECT_EQ(map.GetNumEntities(), 1);
    EXPECT_FALSE(map.HasPrimitiveData());
    // A missing file returns false instead of throwing. The map takes the new name, without its
    // extension, but its entities stay as they were.
    EXPECT_FALSE(map.Parse("maps/missing.map"));
    EXPECT_STREQ(map.GetName(), "maps/missing");
    EXPECT_EQ(map.GetNumEntities(), 1);
}

// A .reg file beside the map wins unless the second argument asks for the map itself. Parsing
// again into the same object replaces the earlier entities, which is why index 0 then shows the
// other file's text.
TEST_F(MapFileTest, RegionFileIsPreferred) {
    AddFile("maps/r.map", "{\n\"from\" \"map\"\n}\n");
    AddFile("maps/r.reg", "{\n\"from\" \"reg\"\n}\n");
    koMapFile map;
    ASSERT_TRUE(map.Parse("maps/r.map"));
    EXPECT_STREQ(map.GetEntity(0)->epairs.GetText("from"), "reg");
    ASSERT_TRUE(map.Parse("maps/r.map", true));
    EXPECT_STREQ(map.GetEntity(0)->epairs.GetText("from"), "map");
}

TEST_F(MapFileTest, GeometryChecksumGoldenValues) {
    AddFixture("onebrush.map");
    AddFixture("onepatch.map");
    koMapFile brush, patch;
    ASSERT_TRUE(brush.Parse("maps/onebrush.map"));
    ASSERT_TRUE(patch.Parse("maps/onepatch.map"));
    // Fixed values pin the checksum across changes to the code: a different order or set of hashed
    // fields would show up here even when parsing still agrees with itself.
    EXPECT_EQ(brush.GetGeometryCRC(), 0xbe0000cfu);
    EXPECT_EQ(patch.GetGeometryCRC(), 0x4180009bu);

    // The model name enters once per primitive, so two brushes cancel it.
    koMapEntity* e = ParseEntity(
        "{\n\"model\" \"models/thing\"\n"
        "{ brushDef3 { ( 0 0 1 -8 ) ( ( 1 0 0 ) ( 0 1 0 ) ) \"a\" } }\n"
        "{ brushDef3 { ( 1 0 0 -4 ) ( ( 1 0 0 ) ( 0 1 0 ) ) \"b\" } }\n}");
    ASSERT_NE(e, nullptr);
    // With m for the model's part and b0, b1 for the brushes, (b0 ^ m) ^ (b1 ^ m) = b0 ^ b1.
    // Removing the model key below therefore leaves the value unchanged.
    EXPECT_EQ(e->GetGeometryCRC(), Brush(e, 0)->GetGeometryCRC() ^ Brush(e, 1)->GetGeometryCRC());
    e->epairs.Delete("model");
    EXPECT_EQ(e->GetGeometryCRC(), Brush(e, 0)->GetGeometryCRC() ^ Brush(e, 1)->GetGeometryCRC());
    delete e;
}

TEST_F(MapFileTest, WriteRoundTripMatchesGolden) {
    AddFixture("roundtrip.map");
    koMapFile map;
    ASSERT_TRUE(map.Parse("maps/roundtrip.map"));
    EXPECT_EQ(map.GetVersion(), 1);
    EXPECT_TRUE(map.HasFuncGroups());
    ASSERT_TRUE(map.Write("maps/out1.map", ".map"));
    EXPECT_NE(services.common.printed.find("writing maps/out1.map...\n"), std::string::npos);
    const std::string first = Written("maps/out1.map");
    EXPECT_EQ(first, ReadDisk(Data("roundtrip.golden.map")));
    // Writing goes through a .tmp file beside the target; after a successful save it must have
    // been renamed away.
    EXPECT_EQ(access((root + "/maps/out1.map.tmp").c_str(), F_OK), -1);

    AddFile("maps/again.map", first);
    koMapFile again;
    ASSERT_TRUE(again.Parse("maps/again.map"));
    // The source had version 1, but the writer puts out its own version, so the map read back is
    // 3. Names that gained a prefix in the first read must not gain it again, or the second output
    // would differ.
    EXPECT_EQ(again.GetVersion(), 3);
    EXPECT_EQ(again.GetGeometryCRC(), map.GetGeometryCRC());
    // The name has no extension here and the extension no dot, yet the result is the same
    // maps/out2.map.
    ASSERT_TRUE(again.Write("maps/out2", "map"));
    EXPECT_EQ(Written("maps/out2.map"), first);
}

TEST_F(MapFileTest, WriterLayoutDetails) {
    koMapFile map;
    koMapEntity* empty = new koMapEntity();
    // The map takes ownership of the entity, so the test does not delete it.
    map.AddEntity(empty);
    ASSERT_TRUE(map.Write("maps/empty.map", ".map"));
    EXPECT_EQ(Written("maps/empty.map"), "Version 3\n// entity 0\n{\n}\n");

    // A patch of an entity with an origin is written in world coordinates.
    koMapEntity* ent = ParseEntity(
        "{\n\"origin\" \"0 0 64\"\n{ patchDef2 { \"p\" ( 1 1 0 0 0 ) ( ( ( 0 0 64 0.5 1 ) ) ) } }\n}");
    ASSERT_NE(ent, nullptr);
    koTextBuffer text;
    // The number passed in appears only in the entity's comment line. The point at z = 64 is held
    // as 0 relative to the origin and must come out as 64 again.
    ASSERT_TRUE(ent->Write(&text, 7));
    const std::string out(text.GetDataPtr(), text.Length());
    EXPECT_EQ(
        out,
        "// entity 7\n{\n\"origin\" \"0 0 64\"\n// primitive 0\n{\n patchDef2\n {\n  \"p\"\n  ( 1 1 0 0 0 )\n"
        "  (\n   (  ( 0 0 64 0.5 1 ) )\n  )\n }\n}\n}\n");
    delete ent;
}

// Quotes and line breaks inside a text would end a token early when the map is read back, so the
// writer fails rather than save them, and the existing file must survive that.
TEST_F(MapFileTest, WriterRefusesUnsafeTextAndKeepsTheOldMap) {
    AddFixture("onebrush.map");
    koMapFile map;
    ASSERT_TRUE(map.Parse("maps/onebrush.map"));
    ASSERT_TRUE(map.Write("maps/keep.map", ".map"));
    const std::string good = Written("maps/keep.map");

    struct Case {
        const char* name;
        std::function<void(koMapEntity*)> spoil;
    };
    const Case cases[] = {
        {"quote in a value", [](koMapEntity* e) { e->epairs.Set("message", "say \"hi\""); }},
        {"line break in a key", [](koMapEntity* e) { e->epairs.Set("two\nlines", "x"); }},
        {"quote in a material",
         [](koMapEntity* e) {
             static_cast<koMapBrush*>(e->GetPrimitive(0))->GetSide(0)->SetMaterial("a\"b");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        koMapFile spoilt;
        // A fresh map for each row keeps one row's damage out of the next.
        ASSERT_TRUE(spoilt.Parse("maps/onebrush.map"));
        c.spoil(spoilt.GetEntity(0));
        services.common.warnings.clear();
        EXPECT_FALSE(spoilt.Write("maps/keep.map", ".map"));
        EXPECT_EQ(services.common.warnings.size(), 1u);
        EXPECT_EQ(Written("maps/keep.map"), good);
    }

    // The map is sound this time and only the opening fails. The warning names the target and not
    // the temporary file.
    disk.failOpen = true;
    services.common.warnings.clear();
    EXPECT_FALSE(map.Write("maps/keep.map", ".map"));
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "Couldn't open maps/keep.map\n");
    EXPECT_EQ(Written("maps/keep.map"), good);
}

// Other entities' patches get the origin added back on writing. Doing so for the world would shift
// its patch by that origin on each save, since reading never subtracts it.
TEST_F(MapFileTest, WorldPatchKeepsItsPlace) {
    // The world entity has an origin that never applied to its patch.
    AddFixture("roundtrip.map");
    koMapFile map;
    ASSERT_TRUE(map.Parse("maps/roundtrip.map"));
    ASSERT_TRUE(map.Write("maps/w.map", ".map"));
    AddFile("maps/w2.map", Written("maps/w.map"));
    koMapFile back;
    ASSERT_TRUE(back.Parse("maps/w2.map"));
    const koMapPatch* before = Patch(map.GetEntity(0), 1);
    const koMapPatch* after = Patch(back.GetEntity(0), 1);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ((*after)[i].position, (*before)[i].position) << i;
    }
}

// Exercises a three-way merge: export_ keys hold the value at export time, the plain key in the
// .export file holds the edited value, and the map holds its current one. Comparing the three
// tells which side changed.
TEST_F(MapFileTest, ExportMergeTable) {
    AddFile(
        "maps/ex.map",
        "Version 3\n"
        "{\n\"classname\" \"worldspawn\"\n}\n"
        "{\n\"name\" \"lamp\"\n\"export\" \"1\"\n\"onlyExport\" \"A\"\n\"both\" \"C\"\n\"onlyMap\" \"C\"\n}\n"
        "{\n\"name\" \"door\"\n\"export\" \"1\"\n\"speed\" \"100\"\n}\n"
        "{\n\"name\" \"crate\"\n\"export\" \"1\"\n}\n"
        "{\n\"name\" \"plain\"\n}\n",
        10);
    AddFile(
        "maps/ex.export",
        "Version 3\n"
        "{\n\"name\" \"lamp\"\n\"export_name\" \"lamp\"\n\"export\" \"1\"\n"
        "\"onlyExport\" \"B\"\n\"export_onlyExport\" \"A\"\n"
        "\"both\" \"B\"\n\"export_both\" \"A\"\n"
        "\"onlyMap\" \"A\"\n\"export_onlyMap\" \"A\"\n"
        "\"fresh\" \"N\"\n"
        "\"dropped\" \"X\"\n\"export_dropped\" \"A\"\n}\n"
        "{\n\"name\" \"door_new\"\n\"export_name\" \"door\"\n\"speed\" \"200\"\n\"export_speed\" \"100\"\n}\n"
        "{\n\"name\" \"ghost\"\n\"export_name\" \"nothing_here\"\n}\n"
        "{\n\"name\" \"newcomer\"\n\"classname\" \"info\"\n}\n",
        20);
    koMapFile map;
    ASSERT_TRUE(map.Parse("maps/ex.map"));
    // Added is newcomer, which has no export_name. Merged are lamp and door. Not merged is ghost,
    // whose export_name matches no entity. Removed is crate, which the map marks as exported but
    // the .export file lacks.
    EXPECT_NE(services.common.printed.find("Export Merge: 1 added, 2 merged, 1 not merged, 1 removed\n"),
              std::string::npos);
    EXPECT_TRUE(map.HasExportEntities());
    // The stamps are 10 for the map and 20 for the .export file; the later one counts.
    EXPECT_EQ(map.GetFileTime(), 20u);

    const koMapEntity* lamp = map.FindEntity("lamp");
    ASSERT_NE(lamp, nullptr);
    // Only the export changed it, from A to B, so B is taken.
    EXPECT_STREQ(lamp->epairs.GetText("onlyExport"), "B");
    // Both sides changed it, from A to B and from A to C; the map's value wins.
    EXPECT_STREQ(lamp->epairs.GetText("both"), "C");
    EXPECT_STREQ(lamp->epairs.GetText("onlyMap"), "C");
    EXPECT_STREQ(lamp->epairs.GetText("fresh"), "N");
    // The snapshot shows the key existed at export time and the map has since deleted it, so the
    // exported value does not bring it back. The key fresh has no snapshot and therefore counts as
    // new.
    EXPECT_EQ(lamp->epairs.FindKey("dropped"), nullptr);
    EXPECT_STREQ(lamp->epairs.GetText("export_both"), "A");
    EXPECT_STREQ(lamp->epairs.GetText("export"), "2");

    // The match goes by export_name, so an entity renamed in the export is still found under its
    // old name and takes the new one.
    EXPECT_EQ(map.FindEntity("door"), nullptr);
    const koMapEntity* door = map.FindEntity("door_new");
    ASSERT_NE(door, nullptr);
    EXPECT_STREQ(door->epairs.GetText("speed"), "200");
    EXPECT_EQ(map.FindEntity("crate"), nullptr);
    EXPECT_EQ(map.FindEntity("ghost"), nullptr);

    // These are the world, lamp, door_new, plain and newcomer. The entity plain carries no export
    // key, so its absence from the .export file does not remove it.
    ASSERT_EQ(map.GetNumEntities(), 5);
    const koMapEntity* added = map.GetEntity(4);
    EXPECT_STREQ(added->epairs.GetText("name"), "newcomer");
    EXPECT_STREQ(added->epairs.GetText("export"), "2");
    EXPECT_STREQ(added->epairs.GetText("original"), "0");
    // The merge uses this key as a temporary mark; left behind, it would end up in saved maps.
    for (int i = 0; i < map.GetNumEntities(); i++) {
        EXPECT_EQ(map.GetEntity(i)->epairs.FindKey("merged"), nullptr);
    }
}

TEST_F(MapFileTest, WriteExportSnapshotsOnce) {
    AddFile("maps/we.map",
            "{\n\"classname\" \"worldspawn\"\n}\n{\n\"name\" \"door\"\n\"export\" \"1\"\n\"a\" \"1\"\n}\n"
            "{\n\"name\" \"other\"\n\"export\" \"2\"\n}\n");
    koMapFile map;
    ASSERT_TRUE(map.Parse("maps/we.map"));
    koMapEntity* door = map.GetEntity(1);
    // The snapshot key is this name with export_ in front, which is too long to store; the rest of
    // the entity must still be processed.
    door->epairs.Set(std::string(2000, 'k').c_str(), "long");
    services.common.warnings.clear();
    ASSERT_TRUE(map.WriteExport("maps/we.map"));
    EXPECT_STREQ(door->epairs.GetText("export_name"), "door");
    EXPECT_STREQ(door->epairs.GetText("export_export"), "1");
    EXPECT_STREQ(door->epairs.GetText("export_a"), "1");
    EXPECT_EQ(services.common.warnings.size(), 1u);  // the over-long key is refused
    // Its export value is 2, the value merged entities get, and such an entity gets no snapshot.
    EXPECT_EQ(map.GetEntity(2)->epairs.FindKey("export_name"), nullptr);
    const int pairs = door->epairs.GetNumKeyVals();

    door->epairs.Set("a", "2");
    ASSERT_TRUE(map.WriteExport("maps/we.map", true));
    // The second write must add no pairs. If it took a new snapshot, export_a would become 2 and
    // the merge could no longer see that the value had changed.
    EXPECT_EQ(door->epairs.GetNumKeyVals(), pairs);
    EXPECT_STREQ(door->epairs.GetText("export_a"), "1");

    const std::string text = Written("maps/we.export");
    // The world has no export key and is skipped, while the others keep their index in the map as
    // their number and are not counted anew.
    EXPECT_EQ(text.find("// entity 0"), std::string::npos);
    EXPECT_NE(text.find("// entity 1\n"), std::string::npos);
    EXPECT_NE(text.find("// entity 2\n"), std::string::npos);
}

TEST_F(MapFileTest, ExportOnlyWriteWarnsAboutMissingFuncGroups) {
    AddFixture("roundtrip.map");
    services.cvars.SetCVarBool("developer", true);
    koMapFile map;
    ASSERT_TRUE(map.Parse("maps/roundtrip.map"));
    services.common.warnings.clear();
    // No entity of this map is marked for export, so only the version line is written. The
    // func_groups seen while loading are then missing from the output, which triggers the warning.
    ASSERT_TRUE(map.Write("maps/rt", "export", true, true));
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0],
              "^5Did not find any ^2func_groups^0 during save, but there were ^2func_groups^0 found during "
              "loading.  "
              "Was this intended?\n");
    EXPECT_EQ(Written("maps/rt.export"), "Version 3\n");
}

TEST_F(MapFileTest, Resolve) {
    AddFile("maps/res.map",
            "Version 3\n"
            "{\n\"classname\" \"worldspawn\"\n\"removeEntities\" \"worldspawn\"\n\"removeEntities2\" "
            "\"target_null\"\n"
            "\"overrideMaterial\" \"textures/common/clip\"\n\"forceEntityNames\" \"1\"\n}\n"
            "{\n\"classname\" \"func_group\"\n\"origin\" \"0 0 128\"\n"
            "{ brushDef3 { ( 0 0 1 -16 ) ( ( 1 0 0 ) ( 0 1 0 ) ) \"m\" } }\n}\n"
            "{\n\"classname\" \"light\"\n}\n"
            "{\n\"classname\" \"target_null\"\n}\n"
            "{\n\"spawnflags\" \"1\"\n}\n");
    koMapFile never;
    // Resolving a map that was never parsed does nothing and leaves it unresolved.
    never.Resolve();
    EXPECT_FALSE(never.IsResolved());

    koMapFile map;
    ASSERT_TRUE(map.Parse("maps/res.map"));
    map.Resolve();
    EXPECT_TRUE(map.IsResolved());
    // Five entities become three: the func_group is merged into the world and target_null is
    // removed by class. The world stays although removeEntities names it.
    ASSERT_EQ(map.GetNumEntities(), 3);
    const koMapEntity* world = map.GetEntity(0);
    EXPECT_STREQ(world->epairs.GetText("classname"), "worldspawn");
    ASSERT_EQ(world->GetNumPrimitives(), 1);
    const koMapBrushSide* side = Brush(world, 0)->GetSide(0);
    // The plane is z = 16 relative to the group's origin at z = 128. In the world that is z = 144,
    // so d = -16 - 128 = -144.
    ExpectPlane(side->GetPlane(), 0, 0, 1, -144);
    EXPECT_STREQ(side->GetMaterial(), "textures/common/clip");
    // Both entities came without a name: one with a class is named after it, one without gets the
    // forcedName stem.
    EXPECT_STREQ(map.GetEntity(1)->epairs.GetText("name"), "light2");
    EXPECT_STREQ(map.GetEntity(2)->epairs.GetText("name"), "forcedName3");

    // Without primitive data nothing happens.
    koMapFile stripped;
    ASSERT_TRUE(stripped.Parse("maps/res.map"));
    stripped.RemovePrimitiveData();
    stripped.Resolve();
    EXPECT_EQ(stripped.GetNumEntities(), 5);
    EXPECT_FALSE(stripped.IsResolved());

    // A first entity of class func_group stays and keeps what was merged into it.
    AddFile("maps/group_first.map",
            "Version 3\n"
            "{\n\"classname\" \"func_group\"\n}\n"
            "{\n\"classname\" \"func_group\"\n"
            "{ brushDef3 { ( 0 0 1 -16 ) ( ( 1 0 0 ) ( 0 1 0 ) ) \"m\" } }\n}\n");
    koMapFile groupFirst;
    ASSERT_TRUE(groupFirst.Parse("maps/group_first.map"));
    groupFirst.Resolve();
    ASSERT_EQ(groupFirst.GetNumEntities(), 1);
    // The brush of the second group moved into the first entity. Removing that one for its class
    // as well would lose the brush.
    EXPECT_EQ(groupFirst.GetEntity(0)->GetNumPrimitives(), 1);
}

TEST_F(MapFileTest, AdjustOriginKeepsTexturesInPlace) {
    koMapEntity* e =
        ParseEntity("{\n{ brushDef3 { ( 1 0 0 -64 ) ( ( 0.25 0.5 3 ) ( -0.5 0.125 1 ) ) \"m\" } }\n}");
    ASSERT_NE(e, nullptr);
    koMapBrush* brush = static_cast<koMapBrush*>(e->GetPrimitive(0));
    koVec4 before[2];
    brush->GetSide(0)->GetTextureVectors(before);
    koVec3 delta(8, 3, -5);
    brush->AdjustOrigin(delta);
    EXPECT_EQ(delta, koVec3(8, 3, -5));
    // Moving by 8 along the normal (1 0 0) gives d = -64 - 8 = -72; the shifts in y and z lie
    // within the plane and do not change it.
    EXPECT_NEAR(brush->GetSide(0)->GetPlane().d, -72.0f, 1e-5f);
    koVec4 after[2];
    brush->GetSide(0)->GetTextureVectors(after);
    // The sample points lie on the old plane x = 64. A point moved along with the brush must get
    // the same texture coordinates as before the move.
    for (const koVec3& p : {koVec3(64, 0, 0), koVec3(64, 10, -7), koVec3(64, -3, 20)}) {
        for (int i = 0; i < 2; i++) {
            const float old = koVec3(before[i].x, before[i].y, before[i].z) * p + before[i].w;
            const koVec3 moved = p + delta;
            const float now = koVec3(after[i].x, after[i].y, after[i].z) * moved + after[i].w;
            EXPECT_NEAR(now, old, 1e-4f);
        }
    }
    delete e;

    koVec3 s, t;
    ComputeAxisBase(koVec3(0, 0, 1), s, t);
    EXPECT_TRUE(s.Compare(koVec3(0, 1, 0), 1e-6f));
    EXPECT_TRUE(t.Compare(koVec3(1, 0, 0), 1e-6f));
    // A y part as small as 5e-7 must give the same axes as the exact normal (1 0 0), so that
    // rounding noise does not turn the texture.
    ComputeAxisBase(koVec3(1, 5e-7f, 0), s, t);
    EXPECT_TRUE(s.Compare(koVec3(0, 1, 0), 1e-6f));
    EXPECT_TRUE(t.Compare(koVec3(0, 0, -1), 1e-6f));
    // The only product that is not zero is the diagonal, 2 * 3 * 4 = 24.
    EXPECT_EQ(SarrusDet(koVec3(2, 0, 0), koVec3(0, 3, 0), koVec3(1, 1, 4)), 24.0f);
}

// A map that was never loaded, one whose file has another stamp and one whose file is gone all ask
// for a reload; only a matching stamp does not.
TEST_F(MapFileTest, NeedsReloadFollowsTheSource) {
    koMapFile map;
    EXPECT_TRUE(map.NeedsReload());
    AddFile("maps/nr.map", "{\n}\n", 100);
    ASSERT_TRUE(map.Parse("maps/nr.map"));
    EXPECT_EQ(map.GetFileTime(), 100u);
    EXPECT_FALSE(map.NeedsReload());
    disk.timestamps["maps/nr.map"] = 101;
    EXPECT_TRUE(map.NeedsReload());
    disk.files.erase("maps/nr.map");
    EXPECT_TRUE(map.NeedsReload());
}

TEST_F(MapFileTest, BrushSideMaterialsAreRegistered) {
    decls.lookups.clear();
    const std::string text =
        "{\n{ brushDef3 { ( 0 0 1 0 ) ( ( 1 0 0 ) ( 0 1 0 ) ) \"base/a\" 1 2 3\n} }\n"
        "{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) base/m5 0 0 0 1 1\n}\n"
        "{ patchDef2 { base/p ( 1 1 0 0 0 ) ( ( ( 0 0 0 0 0 ) ) ) } }\n}";
    // This is version 2, which accepts the three numbers after the material and adds no prefix.
    // Version 1 on the next line differs in the prefix, so the two lookups can be told apart.
    delete ParseEntity(text, 3 - 1);
    delete ParseEntity(text, 1);
    // M5 sides and patches are not looked up; the stored (prefixed) name is registered.
    ASSERT_EQ(decls.lookups.size(), 2u);
    EXPECT_EQ(decls.lookups[0], "base/a");
    EXPECT_EQ(decls.lookups[1], "textures/base/a");
}

TEST_F(MapFileTest, EntityListOperations) {
    koMapFile map;
    // The mixed case is deliberate: removing "light" must take "LIGHT" too, which leaves
    // worldspawn and info, and the name search below also ignores case.
    for (const char* cls : {"worldspawn", "light", "LIGHT", "info"}) {
        koMapEntity* e = new koMapEntity();
        e->epairs.Set("classname", cls);
        e->epairs.Set("name", va("n_%s", cls));
        map.AddEntity(e);
    }
    EXPECT_EQ(map.FindEntity("N_INFO"), map.GetEntity(3));
    map.RemoveEntities("light");
    ASSERT_EQ(map.GetNumEntities(), 2);
    EXPECT_STREQ(map.GetEntity(1)->epairs.GetText("classname"), "info");
    map.RemoveEntity(map.GetEntity(0));
    EXPECT_EQ(map.GetNumEntities(), 1);
    map.RemoveEntity(new koMapEntity());  // not in the map: destroyed all the same
    // Null is accepted and changes nothing.
    map.RemoveEntity(nullptr);
    EXPECT_EQ(map.GetNumEntities(), 1);
    map.RemoveAllEntities();
    EXPECT_EQ(map.GetNumEntities(), 0);
}

}  // namespace
