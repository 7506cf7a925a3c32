// The declaration console commands over the fixture files.
#include <gtest/gtest.h>

#include "framework/DeclFixture.h"

// Drives the declaration manager through its console commands and compares the whole text they
// print. The fixture files are loaded before each test, with the start-up output cleared, so Run
// returns just what one command said. Body looks at a declaration without parsing it, which lets a
// test tell whether a command parsed or referenced something. Pairs of BeginLevelLoad and
// EndLevelLoad turn references of this level into references of an earlier one.
class DeclCommandsTest : public koDeclTest {
protected:
    void SetUp() override {
        koDeclTest::SetUp();
        // The files go in after the base set-up has installed fs and before Start, because the
        // manager reads its folders while it initializes.
        fs.PutFixtures("");
        Start();
    }
};

TEST_F(DeclCommandsTest, ListDeclsPrintsEveryRegisteredType) {
    // The type lines add up to the total: 3 tables, 4 materials, 1 skin, 1 materialType and 1
    // lipSync make 10. A registered type without declarations still has its line.
    EXPECT_EQ(Run("listDecls"),
              "   0k    3 table\n"
              "   0k    4 material\n"
              "   0k    1 skin\n"
              "   0k    0 sound\n"
              "   0k    0 entityDef\n"
              "   0k    1 materialType\n"
              "   0k    1 lipSync\n"
              "   0k    0 playback\n"
              "   0k    0 effect\n"
              "   0k    0 fx\n"
              "   0k    0 particle\n"
              "   0k    0 beam\n"
              "   0k    0 articulatedFigure\n"
              "   0k    0 export\n"
              "   0k    0 mapDef\n"
              "   0k    0 playerModel\n"
              "10 total decls is 6 decl files\n"
              "0KB in text, 0KB in structures\n");
}

TEST_F(DeclCommandsTest, PrintTableShowsTextStateAndReferences) {
    // The name line is in lower case, while the body keeps the spelling of the file and the line
    // breaks in front of the declaration.
    const char* header =
        "table clamptable:\n"
        "source: materials/base.mtr:2\n"
        "----------\n"
        "\n\ntable clampTable { clamp { 0, 10, 20 } }\n"
        "----------\n";
    EXPECT_EQ(Run("printTable clampTable"), std::string(header) + "Unparsed.\nNever referenced.\n");
    EXPECT_EQ(Body(DECL_TABLE, "clampTable")->state, PARSE_NONE);  // printing parses nothing

    // A lookup inside a level load parses the table and marks it as referenced, so both status
    // lines change.
    decls.BeginLevelLoad();
    decls.FindType(DECL_TABLE, "clampTable");
    decls.EndLevelLoad();
    EXPECT_EQ(Run("printTable clampTable"),
              std::string(header) + "Parsed.\nCurrently referenced this level.\n");
    decls.BeginLevelLoad();  // purges what the last level found
    decls.EndLevelLoad();
    // The purge takes the table back to unparsed but keeps the mark that an earlier level used it.
    // The lookup ignores case.
    EXPECT_EQ(Run("printTable CLAMPTABLE"),
              std::string(header) + "Unparsed.\nReferenced in a previous level.\n");

    // Looking up a name that no file defines makes an implicit declaration, which has neither text
    // nor a source line.
    decls.FindType(DECL_TABLE, "made");
    EXPECT_EQ(Run("printTable made"),
              "table made:\nsource: <implicit file>:0\n----------\nNO SOURCE\n----------\n<DEFAULTED>\n"
              "Currently referenced this level.\n");
    // Printing an unknown name reports it and does not make a default as FindType does.
    EXPECT_EQ(Run("printTable missing"), "table 'missing' not found.\n");
    EXPECT_EQ(Run("printTable"), "USAGE: Print<decl type> <decl name> [type specific parms]\n");
}

// The print commands of the types only a game module registers say so for a
// type it left out and go on, after the usage check that every print command
// makes first; once registered they print as the others do.
TEST_F(DeclCommandsTest, PrintCommandsOfGameTypesSayWhenNoneIsRegistered) {
    const char* usage = "USAGE: Print<decl type> <decl name> [type specific parms]\n";
    const struct {
        const char* command;
        const char* said;
    } cases[] = {
        {"printPDA x", "unknown decl type 'PDA'\n"},
        {"printVideo x", "unknown decl type 'Video'\n"},
        {"printAudio x", "unknown decl type 'Audio'\n"},
        {"printEmail x", "unknown decl type 'Email'\n"},
        {"printPDA", usage},
        {"printVideo", usage},
        {"printAudio", usage},
        {"printEmail", usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Run(c.command), c.said);
    }
    EXPECT_TRUE(services.common.fatals.empty());

    decls.RegisterDeclType("pda", static_cast<declType_t>(15), DeclAllocator<koDecl>);
    // The message now uses the registered name in lower case, where the unregistered type was
    // named after the command.
    EXPECT_EQ(Run("printPDA x"), "pda 'x' not found.\n");
    EXPECT_EQ(Run("printPDA"), usage);

    // The game module's own print of a type it never registered is answered the same way.
    koCmdArgs args;
    args.TokenizeString("printMine x", false);
    // PrintType is called directly here, so the output that Run would clear has to be cleared by
    // hand.
    services.common.printed.clear();
    decls.PrintType(args, static_cast<declType_t>(25));
    EXPECT_EQ(services.common.printed, "unknown decl type '25'\n");
    EXPECT_TRUE(services.common.fatals.empty());
    // The engine lists no such type itself; the game module may ask.
    args.TokenizeString("listEmails", false);
    // Listing an unregistered type is fatal, where printing one only says so.
    EXPECT_THROW(decls.ListType(args, static_cast<declType_t>(18)), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koDeclManager::GetDeclNameFromType: bad type: 18");
}

TEST_F(DeclCommandsTest, TouchFindsAndParses) {
    EXPECT_EQ(
        Run("touch"),
        "usage: touch <type> <name>\n"
        "valid types: table material skin sound entityDef materialType lipSync playback effect fx particle "
        "beam articulatedFigure export mapDef playerModel \n");
    EXPECT_EQ(Run("touch table"), Run("touch"));
    EXPECT_EQ(Run("touch nosuch x"), "unknown decl type 'nosuch'\n");

    // The count is taken first to show that a failed touch adds no implicit declaration.
    const int count = decls.GetNumDecls(DECL_TABLE);
    EXPECT_EQ(Run("touch TABLE nothing"), "table 'nothing' not found\n");
    EXPECT_EQ(decls.GetNumDecls(DECL_TABLE), count);

    EXPECT_EQ(Run("touch table sinTable"), "");
    EXPECT_EQ(Body(DECL_TABLE, "sinTable")->state, PARSE_DONE);
    EXPECT_TRUE(Body(DECL_TABLE, "sinTable")->referencedThisLevel);
}

TEST_F(DeclCommandsTest, ListTypeModes) {
    // These steps leave floor and defaulted/one referenced this level, wall referenced earlier
    // only, index 2 never parsed and index 3 parsed without a reference.
    decls.BeginLevelLoad();
    decls.FindType(DECL_MATERIAL, "textures/base/wall");
    decls.EndLevelLoad();
    decls.BeginLevelLoad();  // purges the wall
    decls.EndLevelLoad();
    decls.DeclByIndex(DECL_MATERIAL, 1, true);  // parsed again without a reference
    decls.FindType(DECL_MATERIAL, "textures/base/floor");
    decls.FindType(DECL_MATERIAL, "defaulted/one");
    decls.DeclByIndex(DECL_MATERIAL, 3, true);  // parsed, never referenced

    EXPECT_EQ(Run("listMaterials"),
              "--------------------\n"
              "*    0: textures/base/floor\n"
              "*    4: defaulted/one\n"
              "--------------------\n"
              "2 of 5 material\n");
    // With "ever" the list adds indexes 1 and 3, which have been parsed, but not 2, which has not.
    EXPECT_EQ(Run("listMaterials ever"),
              "--------------------\n"
              "*    0: textures/base/floor\n"
              ".D   1: textures/base/wall\n"
              "     3: textures/extra/a\n"
              "*    4: defaulted/one\n"
              "--------------------\n"
              "4 of 5 material\n");
    EXPECT_EQ(Run("listMaterials ALL"),
              "--------------------\n"
              "*    0: textures/base/floor\n"
              ".D   1: textures/base/wall\n"
              "     2: textures/guided/one\n"
              "     3: textures/extra/a\n"
              "*    4: defaulted/one\n"
              "--------------------\n"
              "5 of 5 material\n");
}

TEST_F(DeclCommandsTest, ReloadDeclsReparsesAnEditedFile) {
    const koDecl* table = decls.FindType(DECL_TABLE, "sinTable");
    EXPECT_EQ(Run("reloadDecls"), "reloading changed decl files:\n");

    // Put also moves the time stamp, which is how the reload notices the edit.
    fs.Put("materials/base.mtr", "table sinTable { { 4, 8 } }\n");
    EXPECT_EQ(Run("reloadDecls"), "reloading changed decl files:\n");
    EXPECT_EQ(Run("printTable sinTable"),
              "table sintable:\nsource: materials/base.mtr:1\n----------\ntable sinTable { { 4, 8 } }\n"
              "----------\nParsed.\nCurrently referenced this level.\n");
    // The reload redefines the declaration in place, so pointers held elsewhere stay good.
    EXPECT_EQ(decls.FindType(DECL_TABLE, "sinTable"), table);
    // The new text no longer defines clampTable; its record stays and falls back to the default.
    EXPECT_EQ(Body(DECL_TABLE, "clampTable")->state, PARSE_DEFAULTED);
}
