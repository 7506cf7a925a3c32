// Declarations that reach the server from the files of a game folder, read
// through tarnwickded with the sample game's module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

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
// beside it: each would be generated every frame the system is seen.
TEST(DeclProgramTest, ParticleCountsPastWhatAFrameDrawsAreCutWithAWarning) {
    koProgramSandbox install;
    WriteGameFile(
        install, "particles/huge.prt",
        "particle huge {\n { count 1048576 }\n { count 16384 }\n { count 16384 }\n { count 16384 }\n"
        " { count 100 }\n}\n");
    const koProgramResult r =
        RunProgram(TW_TARNWICKDED_PATH, SampleGameArgs(install, {"+touch", "particle", "huge", "+quit"}), "",
                   install.cd);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(
        AppearInOrder(r.output, {"particle 'huge': stage 1 asks for 1048576 particles of 1 quads, more than "
                                 "a frame can draw (16384 quads a stage, 65536 in all); it gets 16384\n",
                                 "particle 'huge': stage 5 asks for 100 particles of 1 quads, more than a "
                                 "frame can draw (16384 quads a stage, 65536 in all); it gets 0\n"}))
        << r.output;
}

}  // namespace

#endif
