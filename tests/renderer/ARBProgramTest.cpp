// The ARB program table: lookups, appended rows, the loader's outcomes, text
// sniffing and the interaction colour mode, with a recording GL dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "library/CmdArgs.h"
#include "renderer/RenderRecords.h"
#include "renderer/backend/BackEndLocal.h"
#include "support/RealCVars.h"
#include "support/RecordingGLDispatch.h"
#include "support/TestServices.h"

namespace {

// Holds a vertex and a fragment program in one file, as the .vfp files do. The vertex half reads
// only the x and y of env[16], which makes the sniffed colour mode packed; the fragment half
// samples texture units 2 and 3, which marks its row as using the interaction inputs. Changing
// either half changes what the reload test expects.
const char* const PACKED_INTERACTION =
    "!!ARBvp1.0\n# packed colour\nMAD  result.color, vertex.color, program.env[16].x, "
    "program.env[16].y;\nEND\n"
    "!!ARBfp1.0\nTEX r, fragment.texcoord[2], texture[2], 2D;\nTEX r, fragment.texcoord[3], texture[3], "
    "2D;\nEND\n";

// The table as the program starts with it (constant-initialised, so copied
// before any test can append a row): each test here starts from it, whatever
// materials other suites' tests loaded before.
struct koPristinePrograms {
    // The copy is sized by progs, so rows must be at least as long as the table.
    koPristinePrograms() { memcpy(rows, progs, sizeof(progs)); }
    arbProgramDef_t rows[MAX_ARB_PROGRAMS];
} pristinePrograms;

// Runs the program table against fake files, a fake console and a GL dispatch that only records.
// The table and glConfig are globals shared with other suites, so each test works on the pristine
// rows and TearDown puts the borrowed ones back. A test starts with GL not running and calls RunGL
// when it wants uploads.
class ARBProgramTest : public koServicesTest {
protected:
    // The live table has to be saved before the pristine rows overwrite it, or TearDown would have
    // nothing to give back. The zeroed glConfig also means that GL counts as not initialised and
    // both program extensions as missing until RunGL.
    void SetUp() override {
        cvars.Start(true);
        memcpy(savedProgs, progs, sizeof(progs));
        memcpy(progs, pristinePrograms.rows, sizeof(progs));
        memset(&glConfig, 0, sizeof(glConfig));
        // The loader and RB_UpdateInteractionColorMode write these globals, so they are set back
        // to 0 (packed, automatic) lest one test's mode reach the next.
        g_interactionVertexProgramAutoColorMode = 0;
        g_interactionVertexProgramColorMode = 0;
        g_interactionVertexProgramOverride = 0;
    }
    // Restores the table found by SetUp. The colour mode globals are left as they are, since SetUp
    // resets them before each test of this fixture.
    void TearDown() override {
        memcpy(progs, savedProgs, sizeof(progs));
        memset(&glConfig, 0, sizeof(glConfig));
        cvars.Stop();
    }
    // Sets the flags the loader looks at; no context is created. With them set, program uploads
    // reach the recording dispatch and a new row gets a real number instead of 0.
    void RunGL() {
        glConfig.isInitialized = true;
        glConfig.vertexProgramAvailable = true;
        glConfig.fragmentProgramAvailable = true;
    }
    // Puts the text in the fake file system under "glprogs/". Tests name programs without that
    // directory, while the loader's printed paths include it. Writing the same name again replaces
    // the text.
    void File(const std::string& name, const std::string& text) {
        services.files.files["glprogs/" + name] = text;
    }

    koRealCVars cvars;
    // Stores calls and uploaded program texts, and answers GL queries from its errors, integers
    // and strings, which a test fills in beforehand.
    koRecordingGLDispatch gl;
    // The table as it stood before the test. The loader test also copies it back between its cases
    // to drop the row a case appended.
    arbProgramDef_t savedProgs[MAX_ARB_PROGRAMS];
};

// The target, not the extension, picks between the two rows of a shared name: "Interaction.vp"
// asked for as a fragment program still gives the fragment row.
TEST_F(ARBProgramTest, PresetNamesMatchWithoutCaseOrExtensionPerTarget) {
    for (const char* name : {"interaction.vfp", "INTERACTION.VFP", "interaction", "Interaction.vp"}) {
        EXPECT_EQ(R_FindARBProgram(GL_FRAGMENT_PROGRAM_ARB, name), ARBP_INTERACTION_FP) << name;
        EXPECT_EQ(R_FindARBProgram(GL_VERTEX_PROGRAM_ARB, name), ARBP_INTERACTION_VP) << name;
    }
    // The shadow preset exists for the vertex target alone, so the fragment lookup below finds
    // nothing even with the full name.
    EXPECT_EQ(R_FindARBProgram(GL_VERTEX_PROGRAM_ARB, "shadow"), ARBP_STENCIL_SHADOW_VP);
    EXPECT_EQ(R_FindARBProgramDefByName(GL_FRAGMENT_PROGRAM_ARB, "shadow.vp"), nullptr);
    // Rows 0 to 15 are the presets; an empty name marks row 16 as the first free one.
    EXPECT_EQ(progs[16].name[0], '\0');  // nothing appended
    EXPECT_TRUE(services.common.printed.empty());
}

// Asking for one file per target appends one row per target. A row's number comes from its index
// in the whole table, presets included, and not from its place among the appended rows.
TEST_F(ARBProgramTest, MaterialProgramsAppendRowsNumberedByTheirRow) {
    File("glow.vfp",
         "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n!!ARBfp1.0\nMOV result.color, "
         "fragment.color;\nEND\n");
    // before GL runs a new row keeps number 0, and the path is all that is printed
    EXPECT_EQ(R_FindARBProgram(GL_VERTEX_PROGRAM_ARB, "glow.vfp"), 0);
    // There is no newline yet: the path goes out first and the loader's outcome completes the
    // line, but with GL not running it stops between the two.
    EXPECT_EQ(services.common.printed, "glprogs/glow.vfp");
    EXPECT_TRUE(gl.calls.empty());

    RunGL();
    // Row 16 holds the vertex target, so the fragment lookup does not match it and appends row 17,
    // numbered 19 + 17 = 36.
    EXPECT_EQ(R_FindARBProgram(GL_FRAGMENT_PROGRAM_ARB, "glow.vfp"), ARBP_FIRST_APPENDED + 17);
    EXPECT_STREQ(progs[16].name, "glow.vfp");
    EXPECT_EQ(progs[17].target, static_cast<uint32_t>(GL_FRAGMENT_PROGRAM_ARB));
    ASSERT_EQ(gl.programs.size(), 1u);
    // Only the section for the row's own target is uploaded, from its "!!ARBfp" header through
    // "END"; the newline after "END" is cut off.
    EXPECT_EQ(gl.programs[0], "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND");

    // a reload uploads the earlier row under 19 + its row
    gl.programs.clear();
    R_LoadARBProgram(16);
    EXPECT_EQ(progs[16].programNumber, static_cast<uint32_t>(ARBP_FIRST_APPENDED + 16));
    // The second argument of a bind is the program number. The call list was not cleared before
    // the reload, so the last bind is the one that belongs to row 16.
    EXPECT_EQ(gl.Named("BindProgramARB").back().args[1], ARBP_FIRST_APPENDED + 16);
}

// Each outcome is appended to the path already printed: a reason when the load stops early, or a
// bare newline when the text was uploaded.
TEST_F(ARBProgramTest, LoaderOutcomesCompleteTheLineOfThePath) {
    RunGL();
    struct Case {
        const char* file;  // null: no file
        int target;
        std::string printed;
    };
    // The second file holds a fragment program alone, so the search for a vertex header fails. The
    // third has its header but no "END" to close the section.
    const Case cases[] = {
        {nullptr, GL_VERTEX_PROGRAM_ARB, "glprogs/case.vp: File not found\n"},
        {"!!ARBfp1.0\nEND\n", GL_VERTEX_PROGRAM_ARB, "glprogs/case.vp: !!ARB not found\n"},
        {"!!ARBvp1.0\nMOV result.position, vertex.position;\n", GL_VERTEX_PROGRAM_ARB,
         "glprogs/case.vp: END not found\n"},
        {"!!ARBvp1.0\nEND\n", GL_VERTEX_PROGRAM_ARB, "glprogs/case.vp\n"},
    };
    for (const Case& c : cases) {
        // Without this, "case.vp" would already have a row from the previous case and the lookup
        // would not be for a new program.
        memcpy(progs, savedProgs, sizeof(progs));
        services.files.files.clear();
        if (c.file) {
            File("case.vp", c.file);
        }
        services.common.printed.clear();
        gl.programs.clear();
        R_FindARBProgram(c.target, "case.vp");
        EXPECT_EQ(services.common.printed, c.printed);
        // Only the last case gets as far as an upload; the three failures stop before GL sees a
        // text.
        EXPECT_EQ(gl.programs.size(), c.printed == "glprogs/case.vp\n" ? 1u : 0u) << c.printed;
    }

    // a missing extension
    glConfig.fragmentProgramAvailable = false;
    File("frag.vfp", "!!ARBfp1.0\nEND\n");
    services.common.printed.clear();
    R_FindARBProgram(GL_FRAGMENT_PROGRAM_ARB, "frag.vfp");
    EXPECT_EQ(services.common.printed, "glprogs/frag.vfp: GL_FRAGMENT_PROGRAM_ARB not available\n");
}

// A program that GL rejects keeps its row and its number, so it can be reloaded by row later. The
// driver's answers are scripted, as nothing here compiles the text.
TEST_F(ARBProgramTest, ABrokenProgramReportsWhereAndStaysInTheTable) {
    RunGL();
    File("broken.vp", "!!ARBvp1.0\nBAD;\nEND\n");
    // Answers to successive error queries: the first finds nothing pending, the second is the
    // result of the upload and decides what is reported.
    gl.errors = {GL_NO_ERROR, GL_INVALID_OPERATION};
    // "!!ARBvp1.0" and its newline take 11 characters, so offset 11 is the "B" of "BAD;". The
    // report prints the text from there to its end.
    gl.integers[GL_PROGRAM_ERROR_POSITION_ARB] = 11;
    gl.strings[GL_PROGRAM_ERROR_STRING_ARB] = "line 2: unknown instruction";
    const int number = R_FindARBProgram(GL_VERTEX_PROGRAM_ARB, "broken.vp");
    EXPECT_EQ(number, ARBP_FIRST_APPENDED + 16);
    EXPECT_EQ(services.common.printed,
              "glprogs/broken.vp\nGL_PROGRAM_ERROR_STRING_ARB: line 2: unknown instruction\nerror at "
              "11:\nBAD;\nEND");

    struct Case {
        GLenum error;
        int position;
        const char* tail;
    };
    // The uploaded text is 19 characters long, so 99 lies past its end and there is nothing to
    // quote. A position other than -1 without an error is odd enough to be reported too, because
    // GL gives -1 for a program it accepted.
    const Case cases[] = {
        {GL_INVALID_OPERATION, -1, "GL_PROGRAM_ERROR_POSITION_ARB < 0 with error\n"},
        {GL_INVALID_OPERATION, 99, "error at end of program\n"},
        {GL_NO_ERROR, 3, "\nGL_PROGRAM_ERROR_POSITION_ARB != -1 without error\n"},
    };
    for (const Case& c : cases) {
        gl.errors = {GL_NO_ERROR, c.error};
        gl.integers[GL_PROGRAM_ERROR_POSITION_ARB] = c.position;
        services.common.printed.clear();
        // Row 16 is where "broken.vp" was appended, so each reload works on the row that survived
        // the failed load.
        R_LoadARBProgram(16);
        const std::string printed = services.common.printed;
        // Stops the test when the output is shorter than the tail; the subtraction below would
        // wrap round and substr would throw.
        ASSERT_GE(printed.size(), strlen(c.tail));
        EXPECT_EQ(printed.substr(printed.size() - strlen(c.tail)), c.tail);
    }
}

// GL is not running in this test, so the answers come from the file's text alone, without an
// upload.
TEST_F(ARBProgramTest, InteractionInputsAreSniffedFromTheTextWithoutComments) {
    struct Case {
        const char* text;
        bool uses;
    };
    // Both units 2 and 3 must be sampled. Letter case and blanks do not matter, as in "TEXTURE [ 3
    // ]". The second case has unit 2 in a comment and the third has it after "END", and neither
    // counts.
    const Case cases[] = {
        {"!!ARBfp1.0\nTEX a, b, texture[2], 2D;\nTEX a, b, TEXTURE [ 3 ], 2D;\nEND", true},
        {"!!ARBfp1.0\n# texture[2]\nTEX a, b, texture[3], 2D;\nEND", false},
        {"!!ARBfp1.0\nTEX a, b, texture[3], 2D;\nEND\nTEX a, b, texture[2], 2D;", false},
    };
    int i = 0;
    for (const Case& c : cases) {
        // A name of its own for each case ("sniff0.fp", "sniff1.fp" and so on) keeps a row made
        // for an earlier text from answering.
        const std::string name = "sniff" + std::to_string(i++) + ".fp";
        File(name, c.text);
        EXPECT_EQ(R_ARBProgramUsesInteractionInputs(GL_FRAGMENT_PROGRAM_ARB, name.c_str()), c.uses) << c.text;
    }
    // the vertex row of a file never counts
    File("both.vfp", "!!ARBvp1.0\nEND\n!!ARBfp1.0\nTEX a,b,texture[2],2D; TEX a,b,texture[3],2D;\nEND\n");
    EXPECT_FALSE(R_ARBProgramUsesInteractionInputs(GL_VERTEX_PROGRAM_ARB, "both.vfp"));
    EXPECT_TRUE(R_ARBProgramUsesInteractionInputs(GL_FRAGMENT_PROGRAM_ARB, "both.vfp"));
    EXPECT_FALSE(R_ARBProgramUsesInteractionInputs(GL_FRAGMENT_PROGRAM_ARB, "missing.vfp"));

    koStr canonical;
    // The result is lower case with blanks, tabs and line ends removed. A comment runs from "#" to
    // the end of its line, so the "END" on the next line stays.
    RB_StripARBProgramCommentsAndWhitespace("MAD  Result.Color,\tvertex.color # note\r\nEND", canonical);
    EXPECT_STREQ(canonical.c_str(), "madresult.color,vertex.colorend");
}

// Once no row is free a lookup returns 0 and warns with the name. As 0 is also what a new row
// gives while GL is not running, the warning is what tells the two apart.
TEST_F(ARBProgramTest, AFullTableRefusesNewPrograms) {
    // The rows are filled by hand, so no file is needed; a name that is not empty is enough to
    // make a row taken.
    for (int i = 16; i < MAX_ARB_PROGRAMS; i++) {
        snprintf(progs[i].name, sizeof(progs[i].name), "filler%i.vp", i);
        progs[i].target = GL_VERTEX_PROGRAM_ARB;
    }
    EXPECT_EQ(R_FindARBProgram(GL_VERTEX_PROGRAM_ARB, "onemore.vp"), 0);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_NE(services.common.warnings[0].find("onemore.vp"), std::string::npos);
    EXPECT_FALSE(R_ARBProgramUsesInteractionInputs(GL_FRAGMENT_PROGRAM_ARB, "onemore.vp"));
    // the rows that are there still answer
    EXPECT_EQ(R_FindARBProgramDefByName(GL_VERTEX_PROGRAM_ARB, "filler199"), &progs[199]);
}

// The mode follows the constants the vertex program reads: x and y of env[16] mean packed (0),
// env[17] means vector (1).
TEST_F(ARBProgramTest, TheInteractionColourModeComesFromTheProgramText) {
    RunGL();
    struct Sniff {
        const char* line;
        int mode;
        bool warns;
    };
    // The third line shows that env[17] alone is enough for vector, and the fourth that
    // vertex.color is not needed for packed. The last reads neither constant, so the loader falls
    // back to packed and warns.
    const Sniff sniffs[] = {
        {"MAD result.color, vertex.color, program.env[16].x, program.env[16].y;", 0, false},
        {"MAD result.color, vertex.color, program.env[16], program.env[17];", 1, false},
        {"MUL r, vertex.color, program.env[17];", 1, false},
        {"MUL r, program.env[16].x, program.env[16].y;", 0, false},
        {"MOV result.color, vertex.color;", 0, true},
    };
    for (const Sniff& s : sniffs) {
        File("interaction.vfp", std::string("!!ARBvp1.0\n") + s.line + "\nEND\n");
        // -1 is neither mode, so a loader that left the value alone would fail the check.
        g_interactionVertexProgramAutoColorMode = -1;
        services.common.warnings.clear();
        // Row 2 is the interaction vertex program, which is why the file needs no fragment half.
        R_LoadARBProgram(2);
        EXPECT_EQ(g_interactionVertexProgramAutoColorMode, s.mode) << s.line;
        EXPECT_EQ(services.common.warnings.size(), s.warns ? 1u : 0u) << s.line;
    }
    // The warnings are cleared before each load, so what remains is from the last line, the one
    // without a known constant.
    EXPECT_EQ(
        services.common.warnings[0],
        "R_LoadARBProgram: failed to infer interaction color mode from glprogs/interaction.vfp, defaulting "
        "auto mode to packed env16.xy");

    struct Choice {
        int requested, sniffed, mode, override;
        const char* warning;  // null: none
        const char* line;
    };
    // The request and the mode count differently: request 0 is automatic, 1 packed and 2 vector,
    // while mode 0 is packed and 1 vector. The effective mode equals the sniffed one in each row.
    // Request 1 against a vector program, for example, gives mode 1 with a warning, and the
    // request is still stored and printed as the override.
    const Choice choices[] = {
        {0, 1, 1, 0, nullptr,
         ": interaction color mode = vector env16/env17 (auto=vector env16/env17, override=auto)\n"},
        {1, 0, 0, 1, nullptr,
         ": interaction color mode = packed env16.xy (auto=packed env16.xy, override=packed)\n"},
        {1, 1, 1, 1,
         "r_interactionColorMode=1 (packed env16.xy) is incompatible with interaction.vfp (vector "
         "env16/env17); "
         "forcing compatible mode",
         ": interaction color mode = vector env16/env17 (auto=vector env16/env17, override=packed)\n"},
        {2, 0, 0, 2,
         "r_interactionColorMode=2 (vector env16/env17) is incompatible with interaction.vfp (packed "
         "env16.xy); "
         "forcing compatible mode",
         ": interaction color mode = packed env16.xy (auto=packed env16.xy, override=vector)\n"},
        {2, 1, 1, 2, nullptr,
         ": interaction color mode = vector env16/env17 (auto=vector env16/env17, override=vector)\n"},
    };
    for (const Choice& c : choices) {
        r_interactionColorMode.SetInteger(c.requested);
        g_interactionVertexProgramAutoColorMode = c.sniffed;
        services.common.warnings.clear();
        services.common.printed.clear();
        RB_UpdateInteractionColorMode();
        EXPECT_EQ(g_interactionVertexProgramColorMode, c.mode);
        EXPECT_EQ(g_interactionVertexProgramOverride, c.override);
        const std::string& printed = services.common.printed;
        ASSERT_GE(printed.size(), strlen(c.line));
        EXPECT_EQ(printed.substr(printed.size() - strlen(c.line)), c.line);
        if (c.warning) {
            ASSERT_EQ(services.common.warnings.size(), 1u);
            EXPECT_EQ(services.common.warnings[0], c.warning);
        } else {
            EXPECT_TRUE(services.common.warnings.empty());
        }
    }
}

// Reloading walks the whole table in row order between a banner and a closing rule. With a single
// file present, the other rows show up as not found.
TEST_F(ARBProgramTest, ReloadPrintsItsBannerAndEveryRow) {
    RunGL();
    File("interaction.vfp", PACKED_INTERACTION);
    R_ReloadARBPrograms_f(koCmdArgs());
    const std::string& printed = services.common.printed;
    EXPECT_EQ(printed.find("----- R_ReloadARBPrograms -----\nglprogs/test.vfp: File not found\n"), 0u)
        << printed;
    // The vertex row prints its mode with a newline of its own, and then the loader ends the line
    // as after any successful load; that is the blank line before the fragment row's path.
    EXPECT_NE(printed.find("glprogs/interaction.vfp: interaction color mode = packed env16.xy (auto=packed "
                           "env16.xy, override=auto)\n\nglprogs/interaction.vfp\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("glprogs/environment.vfp: File not found\n-------------------------------\n"),
              std::string::npos);
    EXPECT_TRUE(progs[3].usesInteractionInputs);
    // The two halves of interaction.vfp; no other row had a text to upload.
    EXPECT_EQ(gl.programs.size(), 2u);

    services.common.printed.clear();
    // One missing extension is enough to refuse the path, though fragment programs are still
    // marked as available.
    glConfig.vertexProgramAvailable = false;
    R_ARB2_Init();
    EXPECT_EQ(services.common.printed, "---------- R_ARB2_Init ----------\nNot available.\n");
    EXPECT_FALSE(glConfig.allowARB2Path);
}

}  // namespace
