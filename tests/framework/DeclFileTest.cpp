// Declaration files: cutting into declarations, grammar warnings, duplicates,
// reloads, guides, creating, renaming and writing back.
#include <gtest/gtest.h>

#include "framework/AssetMemory.h"
#include "framework/DeclFixture.h"
#include "framework/DeclTable.h"
#include "library/Lexer.h"

class DeclFileTest : public koDeclTest {};

TEST_F(DeclFileTest, GrammarFaultsSkipOnlyTheBadDeclaration) {
    fs.Put("materials/faults.mtr",
           "{ orphan }\n"  // a body without type and name
           "material good1 { }\n"
           "table t1 notABrace\n"      // dropped, then t1... goes on
           "export e1 { whatever }\n"  // never stored
           "good2 { }\n"
           "material");  // a type and nothing after it
    fs.Put("skins/nodefault.skin", "");
    decls.Init();
    EXPECT_EQ(services.common.warnings,
              (std::vector<std::string>{
                  "file materials/faults.mtr, line 1: Missing decl name",
                  "file materials/faults.mtr, line 3: Expecting '{' but found 'notABrace'",
                  "file materials/faults.mtr, line 6: Type without definition at end of file"}));
    EXPECT_NE(Body(DECL_MATERIAL, "good1"), nullptr);
    EXPECT_NE(Body(DECL_MATERIAL, "good2"), nullptr);
    EXPECT_EQ(Body(DECL_TABLE, "t1"), nullptr);
    EXPECT_EQ(decls.GetNumDecls(DECL_EXPORT), 0);
}

// Declarations are game state: with every store of assets at the shared
// bound they are still read, and counted in it.
TEST_F(DeclFileTest, DeclarationsAreReadWhenTheSharedAssetBoundIsFull) {
    const int64_t fill = koAssetMemory::Left();
    koAssetMemory::Count(fill);
    fs.Put("defs/a.def", "entityDef one { \"k\" \"v\" }\n");
    Start();
    decls.RegisterDeclFolder("defs", ".def", DECL_ENTITYDEF);
    EXPECT_NE(Body(DECL_ENTITYDEF, "one"), nullptr);
    EXPECT_TRUE(services.common.warnings.empty()) << services.common.warnings[0];
    koAssetMemory::Count(-fill);
}

TEST_F(DeclFileTest, AFolderWithoutDefaultTypeNeedsTypeNames) {
    fs.Put("defs/a.def", "entityDef one { \"k\" \"v\" }\nloose { }\n");
    Start();
    decls.RegisterDeclFolder("defs", ".def", DECL_MAX_TYPES);
    // "loose" is dropped alone; its braces then stand without a name.
    EXPECT_EQ(services.common.warnings,
              (std::vector<std::string>{"file defs/a.def, line 2: No type",
                                        "file defs/a.def, line 2: Missing decl name"}));
    EXPECT_NE(Body(DECL_ENTITYDEF, "one"), nullptr);
}

TEST_F(DeclFileTest, TheFirstDefinitionOfANameWins) {
    fs.Put("materials/a.mtr", "same { one }\ndiffer { one }\n");
    fs.Put("materials/b.mtr", "same { one }\ndiffer { two }\n");
    for (const char* warn : {"0", "1"}) {
        decls.Shutdown();
        localCVarSystem.SetCVarString("decl_warnOnOverride", warn);
        services.common.Clear();
        decls.Init();
        EXPECT_STREQ(Body(DECL_MATERIAL, "differ")->GetFileName(), "materials/a.mtr");
        EXPECT_EQ(decls.GetNumDecls(DECL_MATERIAL), 2);
        if (warn[0] == '0') {
            EXPECT_TRUE(services.common.warnings.empty());
        } else {
            // Identical texts are dropped silently even then.
            EXPECT_EQ(services.common.warnings,
                      (std::vector<std::string>{"file materials/b.mtr, line 2: material 'differ' previously "
                                                "defined at materials/a.mtr:1"}));
        }
    }
}

TEST_F(DeclFileTest, ReloadingRedefinesReparsesAndDefaults) {
    fs.Put("materials/t.mtr", "table used { { 1, 2 } }\ntable idle { { 3 } }\ntable gone { { 5, 6 } }\n");
    Start();
    const koDeclTable* used = decls.FindTable("used");
    const koDeclTable* gone = decls.FindTable("gone");
    const koDecl* idle = decls.FindType(DECL_TABLE, "idle", false);
    Body(DECL_TABLE, "idle")->handle->Invalidate();

    // An unchanged file is not read again.
    const size_t reads = fs.opened.size();
    EXPECT_EQ(Run("reloadDecls"), "reloading changed decl files:\n");
    EXPECT_EQ(fs.opened.size(), reads + 1);  // only its time stamp

    fs.Put("materials/t.mtr", "table used { { 7, 9 } }\ntable idle { { 4 } }\ntable added { { 8 } }\n");
    EXPECT_EQ(Run("reloadDecls"), "reloading changed decl files:\n");
    EXPECT_EQ(decls.FindTable("used", false), used);  // same handle, reparsed at once
    EXPECT_EQ(used->GetState(), PARSE_DONE);
    EXPECT_FLOAT_EQ(used->TableLookup(0.25f), 8.0f);
    EXPECT_EQ(idle->GetState(), PARSE_NONE);  // was not parsed: stays so
    EXPECT_EQ(gone->GetState(), PARSE_DEFAULTED);
    EXPECT_EQ(gone->Index(), 2);
    EXPECT_EQ(decls.FindTable("gone", false), gone);
    EXPECT_EQ(decls.FindType(DECL_TABLE, "added", false)->Index(), 3);
    EXPECT_EQ(Body(DECL_TABLE, "gone")->fileOffset, Body(DECL_TABLE, "gone")->file->fileLength);

    // "all" reloads unchanged files as well.
    const size_t before = fs.opened.size();
    EXPECT_EQ(Run("reloadDecls ALL"), "reloading all decl files:\n");
    EXPECT_EQ(fs.opened.size(), before + 1);
}

TEST_F(DeclFileTest, AFileThatCannotBeReadOnReloadIsFatal) {
    fs.Put("materials/t.mtr", "table t { { 1, 2 } }\n");
    Start();
    fs.Remove("materials/t.mtr");
    EXPECT_THROW(Run("reloadDecls"), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "couldn't load materials/t.mtr");
}

// The bound on the bytes of all declaration files counts each file as it
// was last read: reloading the same files over and over never adds up
// towards it.
TEST_F(DeclFileTest, TheBytesOfAllFilesFollowTheirLatestReads) {
    const size_t before = koDeclFile::fileText;
    const std::string first = "table t { { 1, 2 } }\n";
    const std::string longer = "table t { { 1, 2, 3, 4 } }\n";
    fs.Put("materials/t.mtr", first);
    Start();
    const size_t started = koDeclFile::fileText;
    EXPECT_GE(started, before + first.size());
    for (int i = 0; i < 3; i++) {
        Run("reloadDecls ALL");
    }
    EXPECT_EQ(koDeclFile::fileText, started);
    fs.Put("materials/t.mtr", longer);
    Run("reloadDecls");
    EXPECT_EQ(koDeclFile::fileText, started - first.size() + longer.size());
    decls.Shutdown();
    EXPECT_EQ(koDeclFile::fileText, before);
}

TEST_F(DeclFileTest, AFileThatCannotBeReadAtItsFirstLoadIsFatal) {
    Start();
    koDeclFile missing("materials/missing.mtr", DECL_MATERIAL);
    EXPECT_THROW(missing.LoadAndParse(), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "couldn't load materials/missing.mtr");
}

TEST_F(DeclFileTest, GuidesExpandIntoDeclarations) {
    fs.PutFixtures("guides");
    fs.PutFixtures("materials");
    Start();
    ASSERT_EQ(decls.guides.Num(), 2);
    EXPECT_EQ(decls.guides[0]->parameters.Num(), 2);
    EXPECT_FALSE(decls.guides[0]->isInline);
    EXPECT_TRUE(decls.guides[1]->isInline);

    const koDeclTable* table = decls.FindTable("guidedTable");
    EXPECT_EQ(Text(table), "{{ 3 , 4 } } ");
    EXPECT_FLOAT_EQ(table->TableLookup(0.25f), 3.5f);

    const koDecl* material = decls.FindType(DECL_MATERIAL, "textures/guided/one");
    EXPECT_EQ(Text(material), "\n\ntextures/guided/one {{ map textures/guided/one.tga }  }");
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(DeclFileTest, GuideEdgeCases) {
    fs.Put("guides/g.guide",
           "guide both( a b ) { a+b }\n"
           "inlineGuide nest( p ) { inlineGuide leaf( p ) }\n"
           "inlineGuide leaf( q ) { [q] }\n"
           "inlineGuide self( ) { inlineGuide self( ) }\n"
           "bogus\n");
    decls.Init();
    EXPECT_EQ(services.common.warnings,
              (std::vector<std::string>{"file guides/g.guide, line 5: Unexpected token in guide bogus\n"}));
    services.common.Clear();
    // A template whose text holds no braces goes in whole.
    decls.guides.Append(new wyGuideTemplate{"plain", {}, "alpha w", true});
    decls.guides[decls.guides.Num() - 1]->parameters.Append("w");

    const struct {
        const char* text;
        const char* expanded;
        bool result;
    } cases[] = {
        {"{ inlineGuide nest( 1 ) inlineGuide leaf( 2 ) }", "{[ 1 ][ 2 ]  }",
         true},  // nested, then the second
        {"{ inlineGuide plain( 9 ) }", "{alpha 9 }", true},
        {"{ inlineGuide both( 1, 2 ) }", "{ inlineGuide both( 1, 2 ) }",
         false},  // declared for the guide form
        {"{ nothing }", "{ nothing }", false},
    };
    for (const auto& c : cases) {
        koStr text = c.text;
        EXPECT_EQ(decls.EvaluateInlineGuide("d", text), c.result) << c.text;
        EXPECT_STREQ(text.c_str(), c.expanded) << c.text;
    }
    EXPECT_EQ(services.common.warnings,
              (std::vector<std::string>{"file d, line 1: Guide name 'both' not found in 'd'"}));

    // An argument list with or without commas, and a parameter inside another word.
    for (const char* invocation : {"both( 1 2 )", "both( 1, 2 )", "both( \"1\" , 2 )"}) {
        koLexer src(invocation, static_cast<int>(strlen(invocation)), "i", declLexerOptions);
        koStr out;
        EXPECT_TRUE(decls.EvaluateGuide("d", &src, out));
        EXPECT_STREQ(out.c_str(), "{1 + 2 } ") << invocation;
    }

    // Each parameter is replaced inside the arguments put in before it, so
    // short parameters with long arguments multiply the text; past a bound
    // the guide is not used.
    decls.guides.Append(new wyGuideTemplate{"grow", {}, "{ a }", false});
    for (const char* parameter : {"a", "b", "c", "d"}) {
        decls.guides[decls.guides.Num() - 1]->parameters.Append(parameter);
    }
    const std::string growing = "grow( " + std::string(64, 'b') + " " + std::string(64, 'c') + " " +
                                std::string(64, 'd') + " " + std::string(64, 'e') + " )";
    koLexer growSrc(growing.c_str(), static_cast<int>(growing.size()), "i", declLexerOptions);
    koStr grown;
    services.common.Clear();
    EXPECT_FALSE(decls.EvaluateGuide("d", &growSrc, grown));
    EXPECT_EQ(services.common.warnings,
              (std::vector<std::string>{
                  "file i, line 1: Guide 'grow' in 'd' expands past 1048576 characters and is not used"}));

    // A guide that invokes itself stops after a bounded number of passes.
    koStr loop = "{ inlineGuide self( ) }";
    services.common.Clear();
    EXPECT_TRUE(decls.EvaluateInlineGuide("d", loop));
    EXPECT_EQ(services.common.warnings,
              (std::vector<std::string>{"inline guides in 'd' still expand after 256 passes"}));
}

TEST_F(DeclFileTest, CreateNewDeclAndRenameDecl) {
    fs.PutFixtures("materials");
    fs.PutFixtures("guides");
    Start();
    const koDecl* wall = decls.FindType(DECL_MATERIAL, "textures/base/wall");
    EXPECT_EQ(decls.CreateNewDecl(DECL_MATERIAL, "Textures/Base/Wall", "materials/other.mtr"), wall);
    EXPECT_EQ(decls.GetNumFiles(), 4);  // the existing name made no file record

    koDecl* created = decls.CreateNewDecl(DECL_TABLE, "New\\Table", "materials\\new.mtr");
    EXPECT_STREQ(created->GetName(), "new/table");
    EXPECT_EQ(created->GetState(), PARSE_DONE);
    EXPECT_EQ(Text(created), "table new/table { { 0 } }");
    EXPECT_STREQ(created->GetFileName(), "materials/new.mtr");
    EXPECT_FALSE(created->IsImplicit());
    EXPECT_EQ(created->Index(), 3);
    EXPECT_EQ(decls.FindType(DECL_TABLE, "new/table", false), created);

    // A record that never reached the disk survives a full reload.
    Run("reloadDecls all");
    EXPECT_TRUE(services.common.fatals.empty());
    EXPECT_EQ(created->GetState(), PARSE_DONE);

    EXPECT_TRUE(decls.RenameDecl(DECL_TABLE, "sinTable", "Renamed.x"));
    EXPECT_EQ(decls.FindType(DECL_TABLE, "sintable", false), nullptr);
    EXPECT_STREQ(decls.FindType(DECL_TABLE, "renamed", false)->GetName(), "renamed");
    EXPECT_FALSE(decls.RenameDecl(DECL_TABLE, "nope", "x"));
    EXPECT_FALSE(decls.RenameDecl(static_cast<declType_t>(40), "renamed", "x"));
}

TEST_F(DeclFileTest, ReplaceSourceFileTextWritesTheSpanBack) {
    fs.Put("materials/w.mtr", "table a { { 1 } }\ntable b { { 2 } }\n");
    Start();
    const koDecl* a = decls.FindType(DECL_TABLE, "a");
    const koDeclLocal* bBody = Body(DECL_TABLE, "b");
    const int bOffset = bBody->fileOffset;

    a->SetText("table a { { 1, 5 } }");
    EXPECT_TRUE(a->ReplaceSourceFileText());
    EXPECT_EQ(fs.files["materials/w.mtr"], "table a { { 1, 5 } }\ntable b { { 2 } }\n");
    EXPECT_EQ(bBody->fileOffset, bOffset + 3);
    EXPECT_FALSE(a->SourceFileChanged());

    // A second write replaces exactly what the first wrote.
    a->SetText("table a { }");
    EXPECT_TRUE(a->ReplaceSourceFileText());
    EXPECT_EQ(fs.files["materials/w.mtr"], "table a { }\ntable b { { 2 } }\n");
    EXPECT_EQ(bBody->fileOffset, bOffset - 6);

    // Changed on disk behind the engine's back: refused.
    fs.files["materials/w.mtr"] += " ";
    EXPECT_TRUE(a->SourceFileChanged());
    EXPECT_FALSE(a->ReplaceSourceFileText());
    EXPECT_EQ(services.common.warnings.back(),
              "The file materials/w.mtr has been modified outside of the engine.");

    const koDecl* implicit = decls.FindType(DECL_TABLE, "made");
    EXPECT_FALSE(implicit->ReplaceSourceFileText());
    EXPECT_EQ(services.common.warnings.back(), "Can't save implicit declaration made.");
}
