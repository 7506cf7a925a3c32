// The engine's own declaration types: tables, skins, entity definitions,
// lip-sync data and material types.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/DeclEntityDef.h"
#include "framework/DeclFixture.h"
#include "framework/DeclLipSync.h"
#include "framework/DeclMatType.h"
#include "framework/DeclSkin.h"
#include "framework/DeclTable.h"

class DeclTypesTest : public koDeclTest {
protected:
    void SetUp() override {
        koDeclTest::SetUp();
        fs.PutFixtures("");
        Start();
    }
    // A declaration of the type made from a text, as a file would define it.
    const koDecl* Define(declType_t type, const char* name, const char* text) {
        koDecl* decl = decls.CreateNewDecl(type, name, "test/defined.txt");
        decl->SetText(text);
        decl->Invalidate();
        decl->EnsureNotPurged();
        return decl;
    }
    const koDeclTable* Table(const char* text) {
        static int count = 0;
        return static_cast<const koDeclTable*>(Define(DECL_TABLE, va("table%d", count++), text));
    }
};

TEST_F(DeclTypesTest, TableLookupsWrapClampAndSnap) {
    const struct {
        const char* text;
        float index;
        float expected;
    } cases[] = {
        {"{ { 0, 1 } }", 0.0f, 0.0f},
        {"{ { 0, 1 } }", 0.25f, 0.5f},
        {"{ { 0, 1 } }", 0.5f, 1.0f},
        {"{ { 0, 1 } }", 0.75f, 0.5f},
        {"{ { 0, 1 } }", 1.0f, 0.0f},
        {"{ { 0, 1 } }", -0.25f, 0.5f},
        {"{ { 0, 1 } }", 1e30f, 0.0f},
        {"{ clamp { 0, 1 } }", 0.5f, 0.5f},
        {"{ clamp { 0, 1 } }", 1.0f, 1.0f},
        {"{ clamp { 0, 1 } }", 7.0f, 1.0f},
        {"{ clamp { 0, 1 } }", -1.0f, 0.0f},
        {"{ { 0, 10, 20 } snap clamp }", 0.6f, 10.0f},
        {"{ snap { 0, 10 } { 20, 30 } }", 0.6f, 20.0f},  // groups append; snap may stand first
        {"{ { 5 } }", 0.3f, 1.0f},                       // one value reads as 1.0
        {"{ snap }", 0.3f, 1.0f},                        // no values at all
    };
    for (const auto& c : cases) {
        const koDeclTable* table = Table(c.text);
        EXPECT_EQ(table->GetState(), PARSE_DONE) << c.text;
        EXPECT_FLOAT_EQ(table->TableLookup(c.index), c.expected) << c.text << " at " << c.index;
    }
}

TEST_F(DeclTypesTest, BadTablesDefault) {
    const struct {
        const char* text;
        const char* warning;
    } cases[] = {
        {"{ { } }", "expected float value, found '}'"},
        {"{ { 1, } }", "expected float value, found '}'"},
        {"{ { 1 2 } }", "expected comma or brace"},
        {"{ wobble { 1 } }", "unknown token 'wobble'"},
    };
    for (const auto& c : cases) {
        services.common.Clear();
        const koDeclTable* table = Table(c.text);
        EXPECT_EQ(table->GetState(), PARSE_DEFAULTED) << c.text;
        EXPECT_EQ(table->values.Num(), 2) << c.text;  // the default's one value and its copy
        EXPECT_FLOAT_EQ(table->TableLookup(0.5f), 1.0f);
        ASSERT_EQ(services.common.warnings.size(), 1u) << c.text;
        EXPECT_NE(services.common.warnings[0].find(c.warning), std::string::npos)
            << services.common.warnings[0];
    }
}

TEST_F(DeclTypesTest, SkinsRemapMaterialsInTextOrder) {
    const koDeclSkin* skin = decls.FindSkin("soldier_red");
    ASSERT_EQ(skin->GetState(), PARSE_DONE);
    ASSERT_EQ(skin->modelNames.Num(), 1);
    EXPECT_STREQ(skin->GetAssociatedModel(0), "models/soldier.md5mesh");
    const koMaterial* body = decls.FindMaterial("textures/soldier/body");
    const koMaterial* red = decls.FindMaterial("textures/soldier/body_red");
    const koMaterial* black = decls.FindMaterial("_black");
    const koMaterial* other = decls.FindMaterial("textures/base/wall");
    EXPECT_EQ(skin->RemapShaderBySkin(body), red);
    EXPECT_EQ(skin->RemapShaderBySkin(other), black);
    EXPECT_EQ(skin->RemapShaderBySkin(nullptr), nullptr);

    // "*" first hides the specific pair.
    const koDeclSkin* star = static_cast<const koDeclSkin*>(Define(
        DECL_SKIN, "star", "{ * _black textures/soldier/body textures/soldier/body_red MODEL m.lwo }"));
    EXPECT_EQ(star->RemapShaderBySkin(body), black);
    EXPECT_EQ(star->mappings.Num(), 2);
    EXPECT_EQ(star->modelNames.Num(), 1);
    // After it, only the materials named before it keep their pair; a
    // material named twice takes its first pair.
    const koDeclSkin* after = static_cast<const koDeclSkin*>(
        Define(DECL_SKIN, "after",
               "{ textures/soldier/body textures/soldier/body_red * textures/base/wall "
               "textures/soldier/body _black textures/base/wall _black }"));
    EXPECT_EQ(after->RemapShaderBySkin(body), red);
    EXPECT_EQ(after->RemapShaderBySkin(other), other);
    EXPECT_EQ(after->RemapShaderBySkin(black), other);

    // A material that is not drawn is never remapped.
    const skinMaterialTest_t installed = skinMaterialIsDrawn;
    skinMaterialIsDrawn = [](const koMaterial*) { return false; };
    EXPECT_EQ(star->RemapShaderBySkin(body), body);
    skinMaterialIsDrawn = installed;

    // A key without a value defaults the skin.
    const koDeclSkin* broken = static_cast<const koDeclSkin*>(Define(DECL_SKIN, "broken", "{ lonely"));
    EXPECT_EQ(broken->GetState(), PARSE_DEFAULTED);
    EXPECT_EQ(broken->RemapShaderBySkin(body), decls.FindMaterial("_default"));
}

TEST_F(DeclTypesTest, SkinsWithoutTextTakeTheMaterialOfTheirName) {
    const koDeclSkin* implicit = decls.FindSkin("textures/base/wall");
    EXPECT_EQ(implicit->GetState(), PARSE_DONE);
    EXPECT_EQ(implicit->GetTextLength(), 0);  // the generated text is dropped again
    EXPECT_EQ(implicit->RemapShaderBySkin(decls.FindMaterial("_default")),
              decls.FindMaterial("textures/base/wall"));

    const koDeclSkin* nothing = decls.FindSkin("no/such/thing");
    EXPECT_EQ(nothing->GetState(), PARSE_DEFAULTED);
}

TEST_F(DeclTypesTest, EntityDefinitionsInheritAndReachTheGame) {
    decls.RegisterDeclFolder("def", ".def", DECL_ENTITYDEF);
    const koDeclEntityDef* boss =
        static_cast<const koDeclEntityDef*>(decls.FindType(DECL_ENTITYDEF, "monster_boss"));
    EXPECT_STREQ(boss->dict.GetText("health"), "1000");
    EXPECT_STREQ(boss->dict.GetText("speed"), "9");         // from monster_fast
    EXPECT_STREQ(boss->dict.GetText("model"), "base.md5");  // from monster_base through monster_fast
    EXPECT_STREQ(boss->dict.GetText("classname"), "monster_boss");
    EXPECT_EQ(boss->dict.FindKey("inherit"), nullptr);

    // Parents are parsed completely before their children finish.
    ASSERT_EQ(recordingGame.entityDefs.size(), 3u);
    EXPECT_EQ(recordingGame.entityDefs[0].back(),
              (std::pair<std::string, std::string>("classname", "monster_base")));
    EXPECT_EQ(recordingGame.entityDefs[2],
              (std::vector<std::pair<std::string, std::string>>{
                  {"health", "1000"}, {"classname", "monster_boss"}, {"speed", "9"}, {"model", "base.md5"}}));

    // The tools that read definitions themselves keep them from the game.
    com_editors = 0x2;
    Define(DECL_ENTITYDEF, "tool_only", "{ }");
    EXPECT_EQ(recordingGame.entityDefs.size(), 3u);
}

TEST_F(DeclTypesTest, EntityDefinitionEdgeCases) {
    Define(DECL_ENTITYDEF, "a", "{ \"k\" \"fromA\" \"a\" \"1\" }");
    Define(DECL_ENTITYDEF, "b", "{ \"k\" \"fromB\" \"b\" \"2\" }");
    const struct {
        const char* text;
        const char* key;
        const char* value;
        const char* warning;
    } cases[] = {
        {"{ \"inherit\" \"a\" \"inherit2\" \"b\" }", "k", "fromA", nullptr},
        {"{ \"inherit2\" \"b\" \"inherit\" \"a\" }", "k", "fromB", nullptr},
        {"{ \"n\" 42 \"inherit\" \"b\" }", "n", "42", nullptr},  // bare values are kept as text
        {"{ \"x\" \"1\" \"x\" \"2\" }", "x", "2", "'x' already defined"},
        {"{ \"inherit\" \"nobody\" \"y\" \"1\" }", "y", "1",
         "Unknown entityDef 'nobody' inherited by 'case4'"},
        {"{ \"classname\" \"other\" \"z\" \"1\"", "classname", "case5", nullptr},  // no closing brace
        {"{ \"inherit\" \"case6\" \"self\" \"1\" }", "self", "1", nullptr},        // inherits itself
        {"{ bare \"1\" }", "DEFAULTED", "1", "Expected quoted string, but found 'bare'"},
        {"{ \"k\" ", "DEFAULTED", "1", "Unexpected end of file"},
    };
    int i = 0;
    for (const auto& c : cases) {
        services.common.Clear();
        const koDeclEntityDef* def =
            static_cast<const koDeclEntityDef*>(Define(DECL_ENTITYDEF, va("case%d", i++), c.text));
        EXPECT_STREQ(def->dict.GetText(c.key), c.value) << c.text;
        if (c.warning == nullptr) {
            EXPECT_TRUE(services.common.warnings.empty()) << c.text << services.common.warnings[0];
        } else {
            ASSERT_EQ(services.common.warnings.size(), 1u) << c.text;
            EXPECT_NE(services.common.warnings[0].find(c.warning), std::string::npos)
                << services.common.warnings[0];
        }
    }
    EXPECT_STREQ(static_cast<const koDeclEntityDef*>(decls.FindType(DECL_ENTITYDEF, "case7"))
                     ->dict.GetText("classname"),
                 "case7");

    // In a cycle each side gets the other's keys and neither keeps an
    // "inherit" key.
    koDecl* back = decls.CreateNewDecl(DECL_ENTITYDEF, "cycle_b", "test/defined.txt");
    back->SetText("{ \"inherit\" \"cycle_a\" \"fromB\" \"1\" }");
    back->Invalidate();
    const koDeclEntityDef* front = static_cast<const koDeclEntityDef*>(
        Define(DECL_ENTITYDEF, "cycle_a", "{ \"inherit\" \"cycle_b\" \"fromA\" \"1\" }"));
    const koDeclEntityDef* other = static_cast<const koDeclEntityDef*>(back);
    EXPECT_STREQ(front->dict.GetText("fromB"), "1");
    EXPECT_STREQ(other->dict.GetText("fromA"), "1");
    EXPECT_EQ(front->dict.MatchPrefix("inherit"), nullptr);
    EXPECT_EQ(other->dict.MatchPrefix("inherit"), nullptr);
}

// Each level of a chain is parsed while the level above it waits, so the
// chain is cut at a fixed depth: the levels above the cut are inherited
// whole, the rest not at all, and the warning names where it was cut.
TEST_F(DeclTypesTest, InheritanceDeeperThanTheBoundIsCutWithAWarning) {
    constexpr int LENGTH = 100;
    for (int i = LENGTH - 1; i > 0; i--) {
        koDecl* decl = decls.CreateNewDecl(DECL_ENTITYDEF, va("chain%d", i), "test/defined.txt");
        decl->SetText(va("{ \"key%d\" \"%d\" \"inherit\" \"chain%d\" }", i, i, i + 1));
        decl->Invalidate();
    }
    const koDeclEntityDef* top = static_cast<const koDeclEntityDef*>(
        Define(DECL_ENTITYDEF, "chain0", "{ \"key0\" \"0\" \"inherit\" \"chain1\" }"));
    EXPECT_STREQ(top->dict.GetText("key0"), "0");
    EXPECT_STREQ(top->dict.GetText("key64"), "64");
    EXPECT_EQ(top->dict.FindKey("key65"), nullptr);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_NE(services.common.warnings[0].find("entityDef 'chain64' inherits more than 64 levels deep below "
                                               "'chain0': 'chain65' is not inherited"),
              std::string::npos)
        << services.common.warnings[0];

    // The cut level stays as it was parsed; a look-up of a level below it
    // starts a chain of its own.
    services.common.Clear();
    const koDeclEntityDef* below =
        static_cast<const koDeclEntityDef*>(decls.FindType(DECL_ENTITYDEF, "chain65"));
    EXPECT_STREQ(below->dict.GetText("key99"), "99");
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_NE(services.common.warnings[0].find("Unknown entityDef 'chain100' inherited by 'chain99'"),
              std::string::npos);
}

// Every key that begins with "inherit" leaves in one pass before any parent
// is parsed: a hundred thousand of them are all consumed, the first parent
// named wins, and a parent that reaches back in a cycle copies none of the
// keys still to be looked up.
TEST_F(DeclTypesTest, ManyInheritKeysLeaveInOnePass) {
    Define(DECL_ENTITYDEF, "a", "{ \"k\" \"fromA\" }");
    Define(DECL_ENTITYDEF, "b", "{ \"k\" \"fromB\" \"b\" \"1\" }");
    std::string text = "{ \"own\" \"1\" \"inherit\" \"a\"";
    for (int i = 0; i < 100000; i++) {
        text += " \"inherit" + std::to_string(i) + "\" \"b\"";
    }
    text += " \"last\" \"2\" }";
    const koDeclEntityDef* many =
        static_cast<const koDeclEntityDef*>(Define(DECL_ENTITYDEF, "many", text.c_str()));
    EXPECT_EQ(many->dict.MatchPrefix("inherit"), nullptr);
    EXPECT_EQ(many->dict.GetNumKeyVals(), 5);
    EXPECT_STREQ(many->dict.GetText("k"), "fromA");
    EXPECT_STREQ(many->dict.GetText("b"), "1");
    EXPECT_STREQ(many->dict.GetKeyVal(1)->GetKey().c_str(), "last");

    koDecl* back = decls.CreateNewDecl(DECL_ENTITYDEF, "loop_b", "test/defined.txt");
    back->SetText("{ \"inherit\" \"loop_a\" }");
    back->Invalidate();
    Define(DECL_ENTITYDEF, "loop_a", "{ \"inherit\" \"loop_b\" \"inherit2\" \"a\" }");
    const koDeclEntityDef* other = static_cast<const koDeclEntityDef*>(back);
    EXPECT_EQ(other->dict.MatchPrefix("inherit"), nullptr);
    EXPECT_EQ(other->dict.FindKey("k"), nullptr);
    EXPECT_TRUE(services.common.warnings.empty());
}

// Inherited copies are bounded over all definitions together: children of
// one large parent inherit until the next would pass the bound, one warning
// names the file and the first child refused, and a child parsed again
// without its parent gives its share back.
TEST_F(DeclTypesTest, InheritedKeysOfAllDefinitionsAreBoundedInTotal) {
    constexpr int KEYS = 100000;
    std::string text = "{";
    for (int i = 0; i < KEYS; i++) {
        text += " \"key" + std::to_string(i) + "\" \"v\"";
    }
    text += " }";
    Define(DECL_ENTITYDEF, "big", text.c_str());
    const int fitting = (1 << 22) / (KEYS + 1);
    std::vector<const koDeclEntityDef*> children;
    for (int i = 0; i <= fitting + 1; i++) {
        children.push_back(static_cast<const koDeclEntityDef*>(
            Define(DECL_ENTITYDEF, va("child%d", i), "{ \"inherit\" \"big\" }")));
    }
    EXPECT_EQ(children[fitting - 1]->dict.GetNumKeyVals(), KEYS + 1);
    EXPECT_EQ(children[fitting]->dict.GetNumKeyVals(), 1);
    EXPECT_EQ(children[fitting + 1]->dict.GetNumKeyVals(), 1);
    EXPECT_EQ(services.common.warnings,
              std::vector<std::string>{"file test/defined.txt, line 0: entityDefs hold more than 4194304 "
                                       "inherited keys: 'child" +
                                       std::to_string(fitting) + "' does not inherit 'big'"});

    Define(DECL_ENTITYDEF, "child0", "{ }");
    const koDeclEntityDef* again = static_cast<const koDeclEntityDef*>(
        Define(DECL_ENTITYDEF, va("child%d", fitting), "{ \"inherit\" \"big\" }"));
    EXPECT_EQ(again->dict.GetNumKeyVals(), KEYS + 1);
}

TEST_F(DeclTypesTest, LipSyncAndMaterialTypes) {
    const wyDeclLipSync* intro = decls.FindLipSync("intro");
    EXPECT_STREQ(intro->description.c_str(), "Intro line");
    EXPECT_STREQ(intro->text.c_str(), "Hello there");
    EXPECT_STREQ(intro->hmm.c_str(), "AB");
    EXPECT_STREQ(intro->lipSyncData.GetText("english"), "ABCD");
    EXPECT_STREQ(intro->lipSyncData.GetText("french"), "EFGH");

    const wyDeclLipSync* bad = static_cast<const wyDeclLipSync*>(Define(
        DECL_LIPSYNC, "bad", "{ visemes \"e%s\" \"X\" visemes en \"1\" visemes en \"2\" Visemes de \"Y\" }"));
    EXPECT_EQ(services.common.warnings,
              (std::vector<std::string>{
                  "SetLipSyncData: language e%s for lipsync 'bad' has invalid character % in it",
                  "file test/defined.txt, line 0: Invalid or unexpected token Visemes\n"}));
    EXPECT_STREQ(bad->lipSyncData.GetText("en"), "2");
    EXPECT_EQ(bad->lipSyncData.GetNumKeyVals(), 1);

    // A reparse overwrites only what its text gives: the default replaces the
    // description and the visemes stay.
    bad->MakeDefault();
    EXPECT_STREQ(bad->description.c_str(), "<DEFAULTED>");
    EXPECT_STREQ(bad->lipSyncData.GetText("en"), "2");

    const wyDeclMatType* metal = decls.FindMaterialType("metal");
    EXPECT_STREQ(metal->description.c_str(), "Metal");
    EXPECT_EQ(metal->rgb[0], 120);
    EXPECT_EQ(metal->rgb[1], 130);
    EXPECT_EQ(metal->rgb[2], 44);  // 300 keeps its low byte

    const wyDeclMatType* odd =
        static_cast<const wyDeclMatType*>(Define(DECL_MATERIALTYPE, "odd", "{ rgb -1, 0, 256 shiny }"));
    EXPECT_EQ(odd->rgb[0], 255);
    EXPECT_EQ(odd->rgb[2], 0);
    EXPECT_EQ(odd->GetState(), PARSE_DONE);  // a bad keyword fails the parse but keeps what was read
    EXPECT_NE(services.common.warnings.back().find("wyDeclMatType::Parse: Invalid or unexpected token shiny"),
              std::string::npos);

    // A reparse of a text without a colour keeps the earlier colour; the
    // default sets both.
    odd->SetText("{ description \"Odd\" }");
    odd->Invalidate();
    odd->EnsureNotPurged();
    EXPECT_STREQ(odd->description.c_str(), "Odd");
    EXPECT_EQ(odd->rgb[0], 255);
    odd->MakeDefault();
    EXPECT_STREQ(odd->description.c_str(), "<DEFAULTED>");
    EXPECT_EQ(odd->rgb[0], 0);

    const koDecl* defaulted = decls.FindMaterialType("nothing");
    EXPECT_STREQ(static_cast<const wyDeclMatType*>(defaulted)->description.c_str(), "<DEFAULTED>");
}
