// Declarations that reach the server from the files of a game folder, read
// through tarnwickded with the sample game's module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "SampleGame.h"
#include "support/ProgramRunner.h"

#ifdef TW_TARNWICKDED_PATH

namespace {

// A chain far deeper than any game needs: each level is parsed when the one
// above it names it, so each used to nest one more parse on the stack.
constexpr int CHAIN_LENGTH = 12000;

void WriteGameFile(const koProgramSandbox& install, const std::string& relativePath,
                   const std::string& contents) {
    const std::string path = install.gameSave + "/" + relativePath;
    ASSERT_EQ(std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
    std::ofstream(path, std::ios::binary) << contents;
}

// Writes a chain of CHAIN_LENGTH declarations, link(i) naming link i + 1,
// touches the first on the server and expects the warning once.
void ExpectTheChainCutWithOneWarning(const std::string& file, std::string (*link)(int),
                                     const std::string& type, const std::string& first,
                                     const std::string& warning) {
    koProgramSandbox install;
    std::string text;
    for (int i = 0; i < CHAIN_LENGTH; i++) {
        text += link(i);
    }
    WriteGameFile(install, file, text);
    const koProgramResult r = RunProgram(
        TW_TARNWICKDED_PATH, SampleGameArgs(install, {"+touch", type, first, "+quit"}), "", install.cd);
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    EXPECT_EQ(CountOccurrences(r.output, warning), 1) << r.output.substr(0, 4000);
}

// chain0 inherits chain1, which inherits chain2, and so on; each level adds
// one key of its own.
TEST(DeclProgramTest, ADeepInheritanceChainStopsWithAWarningNamingItsDeclarations) {
    ExpectTheChainCutWithOneWarning(
        "def/chain.def",
        [](int i) {
            return "entityDef chain" + std::to_string(i) + " {\n\t\"key" + std::to_string(i) + "\" \"" +
                   std::to_string(i) + "\"\n\t\"inherit\" \"chain" + std::to_string(i + 1) + "\"\n}\n";
        },
        "entityDef", "chain0",
        "entityDef 'chain64' inherits more than 64 levels deep below 'chain0': 'chain65' is not inherited\n");
}

// Each sound shader names the next as its alternate sound, which is parsed
// as soon as it is named.
TEST(DeclProgramTest, ADeepChainOfAlternateSoundsStopsWithAWarningNamingTheShader) {
    ExpectTheChainCutWithOneWarning(
        "sound/chain.sndshd",
        [](int i) {
            return "snd" + std::to_string(i) + " {\n\taltSound snd" + std::to_string(i + 1) + "\n}\n";
        },
        "sound", "snd0", "sound shader 'snd64': altSound 'snd65' is more than 64 shaders deep, not used\n");
}

// A stage of a million particles, and more stages than a frame can draw
// beside it: the counts load as given, without a word.
TEST(DeclProgramTest, ParticleCountsLoadAsGiven) {
    koProgramSandbox install;
    WriteGameFile(
        install, "particles/huge.prt",
        "particle huge {\n { count 1048576 }\n { count 16384 }\n { count 16384 }\n { count 16384 }\n"
        " { count 100 }\n}\n");
    const koProgramResult r =
        RunProgram(TW_TARNWICKDED_PATH, SampleGameArgs(install, {"+touch", "particle", "huge", "+quit"}), "",
                   install.cd);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("particle 'huge'"), std::string::npos) << r.output;
}

// A map of no geometry whose entities the sample game spawns in file order.
std::string MapOf(const std::vector<std::string>& entities) {
    std::string map = "Version 2\n{\n\"classname\" \"worldspawn\"\n}\n";
    for (const std::string& keys : entities) {
        map += "{\n" + keys + "}\n";
    }
    return map;
}

koProgramResult SpawnMap(const koProgramSandbox& install, const std::string& map) {
    install.WriteBaseFile("maps/m.map", map);
    install.WriteBaseFile("maps/m.proc", "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n");
    return install.RunDedicated({"+spawnServer", "m", "+quit"});
}

const char* const INHERITED_BOUND = "entityDefs hold more than 4194304 inherited keys: ";

// Map entities spawn their classes one by one. Two thousand classes of one
// parent of a hundred thousand keys copied 200 million pairs; a class of a
// hundred thousand "inherit" keys deleted them one at a time; an entity of
// fifty thousand keys that differ in their digits was merged over its class
// through the dictionary's chains. The copies stop at their bound with one
// warning, and the server starts.
TEST(DeclProgramTest, ClassesAndEntitiesOfManyKeysSpawnWithinTheInheritedBound) {
    koProgramSandbox install;
    std::string defs = "entityDef big {\n";
    for (int i = 0; i < 100000; i++) {
        defs += "\"key" + std::to_string(i) + "\" \"v\"\n";
    }
    defs += "}\nentityDef heir {\n";
    for (int i = 0; i < 100000; i++) {
        defs += "\"inherit" + std::to_string(i) + "\" \"plain\"\n";
    }
    defs += "}\nentityDef plain {\n\"spawnclass\" \"none\"\n}\n";
    std::vector<std::string> entities;
    std::string manyKeys = "\"classname\" \"heir\"\n";
    for (int i = 0; i < 50000; i++) {
        manyKeys += "\"key" + std::to_string(i) + "\" \"" + std::to_string(i) + "\"\n";
    }
    entities.push_back(manyKeys);
    for (int i = 0; i < 2000; i++) {
        defs += "entityDef child" + std::to_string(i) + " {\n\"inherit\" \"big\"\n}\n";
        entities.push_back("\"classname\" \"child" + std::to_string(i) + "\"\n");
    }
    install.WriteBaseFile("def/many.def", defs);
    const koProgramResult r = SpawnMap(install, MapOf(entities));
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    EXPECT_NE(r.output.find(std::string(INHERITED_BOUND) + "'child41' does not inherit 'big'\n"),
              std::string::npos)
        << r.output.substr(0, 4000);
    EXPECT_EQ(r.output.find("'child42'"), std::string::npos) << r.output.substr(0, 4000);
    EXPECT_EQ(r.output.find("no entityDef for"), std::string::npos) << r.output.substr(0, 4000);
}

// A chain of ten thousand classes whose entities spawn from the far end,
// each parse one level deep, and a thousand chains of 63 levels: each level
// holds all the keys above it, so the copies grow with the square of the
// length until their bound.
TEST(DeclProgramTest, LongAndManyChainsOfClassesStopAtTheInheritedBound) {
    koProgramSandbox install;
    std::string defs;
    std::vector<std::string> entities;
    auto link = [&](const std::string& name, const std::string& parent, int key) {
        defs += "entityDef " + name + " {\n\"key" + std::to_string(key) + "\" \"1\"\n";
        if (!parent.empty()) {
            defs += "\"inherit\" \"" + parent + "\"\n";
        }
        defs += "}\n";
        entities.push_back("\"classname\" \"" + name + "\"\n");
    };
    for (int i = 9999; i >= 0; i--) {
        link("long" + std::to_string(i), i == 9999 ? "" : "long" + std::to_string(i + 1), i);
    }
    for (int c = 0; c < 1000; c++) {
        for (int i = 62; i >= 0; i--) {
            const std::string prefix = "c" + std::to_string(c) + "_";
            link(prefix + std::to_string(i), i == 62 ? "" : prefix + std::to_string(i + 1), i);
        }
    }
    install.WriteBaseFile("def/chains.def", defs);
    const koProgramResult r = SpawnMap(install, MapOf(entities));
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    // One warning, printed again in the summary after the map's load.
    EXPECT_EQ(CountOccurrences(r.output, INHERITED_BOUND), 2) << r.output.substr(0, 4000);
    EXPECT_NE(r.output.find("def/chains.def, line "), std::string::npos) << r.output.substr(0, 4000);
}

// Thousands of declaration files in one pack, each of which used to be
// looked up among all those registered before it, are all registered.
TEST(DeclProgramTest, APackOfThousandsOfDeclarationFilesLoads) {
    koProgramSandbox install;
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 5000; i++) {
        members.emplace_back("def/d" + std::to_string(i) + ".def",
                             "entityDef d" + std::to_string(i) + " { \"k\" \"1\" }\n");
    }
    ASSERT_TRUE(WritePk4(install.base + "/pak100.pk4", members));
    const koProgramResult r = install.RunDedicated({"+printEntityDef", "d4999", "+listDecls", "+quit"});
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    EXPECT_TRUE(
        AppearInOrder(r.output, {"entityDef d4999 { \"k\" \"1\" }\n", " total decls is 5001 decl files\n"}))
        << r.output.substr(0, 4000);
}

// Declarations of tens of megabytes of blanks, each within the size of a
// member: their texts are kept up to a bound in total, past which one
// warning names the file and the declaration left out.
TEST(DeclProgramTest, DeclarationTextKeptIsBoundedInTotal) {
    koProgramSandbox install;
    const std::string blanks(52 << 20, ' ');
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 5; i++) {
        members.emplace_back("def/blank" + std::to_string(i) + ".def",
                             "entityDef blank" + std::to_string(i) + " {" + blanks + "}\n");
    }
    ASSERT_TRUE(WritePk4(install.base + "/pak100.pk4", members));
    members.clear();
    const koProgramResult r = install.RunDedicated({"+quit"});
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    // One warning, printed again in the start-up summary.
    EXPECT_EQ(
        CountOccurrences(r.output, "declarations hold more than 268435456 bytes of text: entityDef 'blank"),
        2)
        << r.output.substr(0, 4000);
}

// A million declarations of a few bytes each, the text of each tiny and
// the memory behind it far larger: files define a bounded number in all,
// past which one warning names the file and the declaration left out, and
// those before it are found.
TEST(DeclProgramTest, DeclarationsFilesDefineAreBoundedInTotal) {
    koProgramSandbox install;
    std::string tables;
    for (int i = 0; i < (1 << 20) + 10; i++) {
        tables += "table t" + std::to_string(i) + "{}\n";
    }
    install.WriteBaseFile("materials/tables.mtr", tables);
    const koProgramResult r = install.RunDedicated({"+quit"});
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    const std::string startup = r.output.substr(0, r.output.find("--- Common Initialization Complete ---"));
    EXPECT_EQ(CountOccurrences(startup, "files define more than 1048576 declarations: table 't"), 1)
        << r.output.substr(0, 4000);
}

// Declaration files of a gigabyte in all: each file is read while all of
// them stay within the bound; one that would pass it is named once and not
// read, and smaller ones after it still are. The files are sparse, so the
// test reads zeros the system makes up rather than a gigabyte of disk.
TEST(DeclProgramTest, DeclarationFilesReadAreBoundedInTotal) {
    koProgramSandbox install;
    const auto writeSized = [&](const std::string& name, const std::string& text, off_t size) {
        install.WriteBaseFile(name, text);
        if (size > 0) {
            ASSERT_EQ(truncate((install.base + "/" + name).c_str(), size), 0) << name;
        }
    };
    for (int i = 0; i < 16; i++) {
        writeSized("def/a" + std::to_string(i + 10) + ".def", "", off_t(63) << 20);
    }
    writeSized("def/b.def", "entityDef late { \"k\" \"1\" }\n", off_t(32) << 20);
    writeSized("def/c.def", "entityDef small { \"k\" \"1\" }\n", 0);
    const koProgramResult r =
        install.RunDedicated({"+printEntityDef", "small", "+printEntityDef", "late", "+quit"});
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    // One warning, printed again in the start-up summary.
    EXPECT_EQ(CountOccurrences(r.output,
                               "declaration files hold more than 1073741824 bytes: def/b.def is not read\n"),
              2)
        << r.output.substr(0, 4000);
    EXPECT_NE(r.output.find("entityDef small { \"k\" \"1\" }"), std::string::npos)
        << r.output.substr(0, 4000);
    EXPECT_EQ(r.output.find("entityDef late {"), std::string::npos) << r.output.substr(0, 4000);
}

// Language tables of a pack keep every entry: an identifier repeated a
// million times, and 300,000 more identifiers that all share one chain of the
// table's own index.
TEST(DeclProgramTest, LanguageTablesKeepEveryEntry) {
    koProgramSandbox install;
    std::string repeats = "{\n";
    for (int i = 0; i < 1000000; i++) {
        repeats += "\"#str_1\" \"x\"\n";
    }
    std::string distinct = "{\n";
    for (int i = 0; i < 300000; i++) {
        distinct += "\"#str_" + std::to_string(i * 4096 + 2) + "\" \"y\"\n";
    }
    ASSERT_TRUE(WritePk4(install.base + "/pak100.pk4", {{"strings/english_a.lang", repeats + "}\n"},
                                                        {"strings/english_b.lang", distinct + "}\n"}}));
    const koProgramResult r = install.RunDedicated({"+quit"});
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    EXPECT_TRUE(AppearInOrder(r.output, {"1000000 strings read from strings/english_a.lang\n",
                                         "1300000 strings read from strings/english_b.lang\n"}))
        << r.output.substr(0, 4000);
    EXPECT_EQ(r.output.find("language table"), std::string::npos) << r.output.substr(0, 4000);
}

// Language files of more than their bound in all: those within it are read,
// one that would pass it is named once and not read, and a smaller one after
// it still is. Sparse files, as above.
TEST(DeclProgramTest, LanguageFilesReadAreBoundedInTotal) {
    koProgramSandbox install;
    const auto writeSized = [&](const std::string& name, const std::string& text, off_t size) {
        install.WriteBaseFile(name, text);
        if (size > 0) {
            ASSERT_EQ(truncate((install.base + "/" + name).c_str(), size), 0) << name;
        }
    };
    for (int i = 0; i < 9; i++) {
        writeSized("strings/english_a" + std::to_string(i) + ".lang", "{\n", off_t(28) << 20);
    }
    writeSized("strings/english_b.lang", "{\n\"#str_1\" \"late\"\n}\n", off_t(8) << 20);
    writeSized("strings/english_c.lang", "{\n\"#str_2\" \"small\"\n}\n", 0);
    const koProgramResult r = install.RunDedicated({"+quit"});
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    // One warning, printed again in the start-up summary.
    EXPECT_EQ(CountOccurrences(r.output,
                               "language files hold more than 268435456 bytes: "
                               "strings/english_b.lang is not read\n"),
              2)
        << r.output.substr(0, 4000);
    EXPECT_EQ(r.output.find("strings read from strings/english_b.lang"), std::string::npos)
        << r.output.substr(0, 4000);
    EXPECT_NE(r.output.find("strings read from strings/english_c.lang\n"), std::string::npos)
        << r.output.substr(0, 4000);

    // What the table would hold counts in all loaded assets: a file whose
    // entries could pass their bound is not read.
    koProgramSandbox alone;
    alone.WriteBaseFile("strings/english_big.lang", "{\n");
    ASSERT_EQ(truncate((alone.base + "/strings/english_big.lang").c_str(), off_t(48) << 20), 0);
    const koProgramResult big = alone.RunDedicated({"+quit"});
    ASSERT_EQ(big.exitCode, 0) << big.output.substr(0, 4000);
    EXPECT_NE(big.output.find("MB together: strings/english_big.lang is not read\n"), std::string::npos)
        << big.output.substr(0, 4000);
}

// Declarations of many items, each a few bytes of text with hundreds or
// thousands behind it: material stages are bounded in all loaded
// declarations, and a material holds a bounded number of expressions. Each
// bound is said once, naming the file and line of the first item it keeps
// out; the program carries on.
TEST(DeclProgramTest, ItemsOfAllLoadedDeclarationsAreBoundedTogether) {
    // `count` declarations named prefix0, prefix1, ... of `items` copies of
    // `item` each, one to a line
    const auto many = [](const std::string& type, const std::string& prefix, int count, int items,
                         const std::string& item) {
        std::string text;
        std::string touches;
        for (int i = 0; i < count; i++) {
            const std::string name = prefix + std::to_string(i);
            text += type + " " + name + " {\n";
            for (int j = 0; j < items; j++) {
                text += item + "\n";
            }
            text += "}\n";
            touches += "touch " + type + " " + name + "\n";
        }
        return std::make_pair(text, touches);
    };
    std::string constants = "c { { blend add map _default rgb 1";
    for (int i = 2; i <= 5000; i++) {
        constants += "+" + std::to_string(i);
    }
    const struct {
        const char* file;
        std::pair<std::string, std::string> declarations;
        std::string warning;
    } cases[] = {
        // program stages of 2,904 bytes: 181 materials of 256 hold the bound
        {"materials/m.mtr", many("material", "m", 190, 256, "{ glslProgram a }"),
         "materials/m.mtr, line 46699: materials past the 134217728 bytes of all loaded materials are left "
         "default"},
        // a material's own limit, said once rather than once an operation
        {"materials/c.mtr", {constants + " } }\n", "touch material c\n"}, "material 'c' hit MAX_EXPRESSION_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        koProgramSandbox install;
        install.WriteBaseFile(c.file, c.declarations.first);
        install.WriteBaseFile("touches.cfg", c.declarations.second);
        const koProgramResult r = install.RunDedicated({"+exec", "touches.cfg", "+quit"});
        ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
        EXPECT_EQ(CountOccurrences(r.output, c.warning), 1) << r.output.substr(0, 4000);
    }
}

// A figure naming one constraint three thousand times: every pair is a
// report, millions of lines; the figure gives the first 64 and then their
// number in one line.
TEST(DeclProgramTest, AFigureRepeatingANameReportsItsPairsUpToABound) {
    koProgramSandbox install;
    std::string figure = "articulatedFigure a {\n";
    for (int i = 0; i < 3000; i++) {
        figure += "fixed \"c\" { body1 \"a\" body2 \"b\" }\n";
    }
    install.WriteBaseFile("materials/af.mtr", figure + "}\n");
    const koProgramResult r = install.RunDedicated({"+touch", "articulatedFigure", "a", "+quit"});
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    EXPECT_EQ(CountOccurrences(r.output, "two constraints with the same name \"c\""), 64)
        << r.output.substr(0, 4000);
    const int pairs = 3000 * 2999 / 2;
    EXPECT_EQ(CountOccurrences(r.output, std::to_string(pairs - 64) +
                                             " more reports of bodies or constraints with the same name"),
              1)
        << r.output.substr(0, 4000);
}

}  // namespace

#endif
