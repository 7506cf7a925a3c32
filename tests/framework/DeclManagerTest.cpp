// The registry: start-up, types, canonical names, finds and implicit
// declarations, parse on first use, purges, the checksum and the slot orders
// the game module relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/DeclEntityDef.h"
#include "framework/DeclFixture.h"
#include "framework/DeclTable.h"
#include "library/Checksum.h"
#include "support/SlotOf.h"

namespace {

// Checks the declaration registry through its public interface and, in places, through the bodies
// behind the handles. The slot test compares virtual table positions and needs no running
// registry. The other tests share one pattern: put files into the test file system, start the
// registry, look declarations up, then compare handle states, pointers, indices and the text
// recorded by the test services. The files must be in place before start-up, because start-up is
// when folders are scanned; parsing waits until a declaration is first looked up. Bad input is
// observed as exceptions, since the test services throw where an error or fatal error is raised.
template <size_t N>
void ExpectConsecutive(const long (&slots)[N], long first) {
    // N is deduced from the array, so a list can grow without a separate count to update. EXPECT
    // rather than ASSERT lets the loop go on after a mismatch: where the failures begin shows the
    // position at which the order changed.
    for (size_t i = 0; i < N; i++) {
        EXPECT_EQ(slots[i], first + static_cast<long>(i)) << "operation " << i;
    }
}

}  // namespace

// A caller built separately reaches these methods by table position, so inserting, removing or
// swapping a virtual method makes it call the wrong one without a link error. Only the listed
// methods are compared: a method appended after the last manager entry would pass here unnoticed.
TEST(DeclSlotsTest, InterfacesKeepTheirSlotOrder) {
    typedef koDeclManager M;
    const long manager[] = {SlotOf(&M::Init),
                            SlotOf(&M::Shutdown),
                            SlotOf(&M::Reload),
                            SlotOf(&M::BeginLevelLoad),
                            SlotOf(&M::EndLevelLoad),
                            SlotOf(&M::SetInsideLevelLoad),
                            SlotOf(&M::GetInsideLevelLoad),
                            SlotOf(&M::RegisterDeclType),
                            SlotOf(&M::RegisterDeclFolder),
                            SlotOf(&M::GetChecksum),
                            SlotOf(&M::GetNumDeclTypes),
                            SlotOf(&M::GetDeclNameFromType),
                            SlotOf(&M::GetDeclTypeFromName),
                            SlotOf(&M::FindType),
                            SlotOf(&M::FindDeclWithoutParsing),
                            SlotOf(&M::ReloadFile),
                            SlotOf(&M::GetNumDecls),
                            SlotOf(&M::DeclByIndex),
                            SlotOf(&M::ListType),
                            SlotOf(&M::PrintType),
                            SlotOf(&M::CreateNewDecl),
                            SlotOf(&M::RenameDecl),
                            SlotOf(&M::MediaPrint),
                            SlotOf(&M::WritePrecacheCommands),
                            SlotOf(&M::ParseGuides),
                            SlotOf(&M::ShutdownGuides),
                            SlotOf(&M::EvaluateGuide),
                            SlotOf(&M::EvaluateInlineGuide),
                            SlotOf(&M::FindMaterial),
                            SlotOf(&M::FindTable),
                            SlotOf(&M::FindSkin),
                            SlotOf(&M::FindSound),
                            SlotOf(&M::FindMaterialType),
                            SlotOf(&M::FindLipSync),
                            SlotOf(&M::FindPlayback),
                            SlotOf(&M::FindEffect),
                            SlotOf(&M::MaterialByIndex),
                            SlotOf(&M::TableByIndex),
                            SlotOf(&M::SkinByIndex),
                            SlotOf(&M::SoundByIndex),
                            SlotOf(&M::MaterialTypeByIndex),
                            SlotOf(&M::LipSyncByIndex),
                            SlotOf(&M::PlaybackByIndex),
                            SlotOf(&M::EffectByIndex),
                            SlotOf(&M::StartPlaybackRecord),
                            SlotOf(&M::SetPlaybackData),
                            SlotOf(&M::GetPlaybackData),
                            SlotOf(&M::FinishPlayback)};
    // Counting starts at 2 because a virtual destructor declared first takes two table entries
    // under the Itanium C++ ABI. The 48 methods listed therefore fill slots 2 to 49.
    ExpectConsecutive(manager, 2);

    typedef koDeclBase B;
    const long body[] = {SlotOf(&B::GetName),
                         SlotOf(&B::GetType),
                         SlotOf(&B::GetState),
                         SlotOf(&B::IsImplicit),
                         SlotOf(&B::IsValid),
                         SlotOf(&B::Invalidate),
                         SlotOf(&B::Reload),
                         SlotOf(&B::EnsureNotPurged),
                         SlotOf(&B::Index),
                         SlotOf(&B::GetLineNum),
                         SlotOf(&B::GetFileName),
                         SlotOf(&B::GetText),
                         SlotOf(&B::GetTextLength),
                         SlotOf(&B::SetText),
                         SlotOf(&B::ReplaceSourceFileText),
                         SlotOf(&B::SourceFileChanged),
                         SlotOf(&B::MakeDefault),
                         SlotOf(&B::EverReferenced),
                         SlotOf(&B::SetDefaultText),
                         SlotOf(&B::DefaultDefinition),
                         SlotOf(&B::Parse),
                         SlotOf(&B::FreeData),
                         SlotOf(&B::Size),
                         SlotOf(&B::List),
                         SlotOf(&B::Print),
                         SlotOf(&B::RebuildTextSource)};
    ExpectConsecutive(body, 2);

    typedef koDecl H;
    const long handle[] = {SlotOf(&H::SetDefaultText), SlotOf(&H::DefaultDefinition),
                           SlotOf(&H::Parse),          SlotOf(&H::FreeData),
                           SlotOf(&H::Size),           SlotOf(&H::List),
                           SlotOf(&H::Print)};
    // Seven methods from slot 2 end at slot 8, which is why the derived types' first own slot
    // below is 9. Another virtual method in koDecl would shift them all.
    ExpectConsecutive(handle, 2);

    // The types' own slots follow the handle's.
    EXPECT_EQ(SlotOf(&koDeclTable::TableLookup), 9);
    EXPECT_EQ(SlotOf(&koDeclTable::RebuildTextSource), 10);
    // The cast selects the overload of Print that takes no arguments and is not const. It has slot
    // 9 of its own and does not replace the handle's Print, which sits in slot 8.
    EXPECT_EQ(SlotOf(static_cast<void (koDeclEntityDef::*)()>(&koDeclEntityDef::Print)), 9);
    EXPECT_EQ(SlotOf(&koDeclEntityDef::RebuildTextSource), 10);
}

// Adds nothing to koDeclTest but a suite name of its own, under which GoogleTest groups and
// filters these tests.
class DeclManagerTest : public koDeclTest {};

TEST_F(DeclManagerTest, StartUpRegistersTheEngineTypesAndLoadsTheFolders) {
    fs.PutFixtures("");
    decls.Init();
    EXPECT_EQ(services.common.printed,
              "----- Initializing Decls -----\nParsing Guides...\n------------------------------\n");
    EXPECT_TRUE(services.common.warnings.empty());

    // This is the highest type number plus one, not the number of registered types: the table
    // below names 16 types, and the numbers between them have gaps.
    EXPECT_EQ(decls.GetNumDeclTypes(), 22);
    const struct {
        int type;
        const char* name;
    } types[] = {{0, "table"},
                 {1, "material"},
                 {2, "skin"},
                 {3, "sound"},
                 {4, "entityDef"},
                 {6, "materialType"},
                 {7, "lipSync"},
                 {8, "playback"},
                 {9, "effect"},
                 {11, "fx"},
                 {12, "particle"},
                 {13, "beam"},
                 {14, "articulatedFigure"},
                 {19, "export"},
                 {20, "mapDef"},
                 {21, "playerModel"}};
    for (const auto& t : types) {
        EXPECT_STREQ(decls.GetDeclNameFromType(static_cast<declType_t>(t.type)), t.name);
        EXPECT_EQ(decls.GetDeclTypeFromName(t.name), t.type);
    }
    // Type names are matched without regard to case. An unknown name is not an error and yields
    // DECL_MAX_TYPES, so callers have to compare against that value before using the result as a
    // type.
    EXPECT_EQ(decls.GetDeclTypeFromName("ENTITYDEF"), DECL_ENTITYDEF);
    EXPECT_EQ(decls.GetDeclTypeFromName("pda"), DECL_MAX_TYPES);
    // Number 5 lies below the count of 22 but has no type registered, so a range check alone would
    // not be enough for this lookup.
    EXPECT_THROW(decls.GetDeclNameFromType(static_cast<declType_t>(5)), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koDeclManager::GetDeclNameFromType: bad type: 5");

    // A folder's own files come first, sorted, then its subfolders'.
    const char* materials[] = {"textures/base/floor", "textures/base/wall", "textures/guided/one",
                               "textures/extra/a"};
    ASSERT_EQ(decls.GetNumDecls(DECL_MATERIAL), 4);
    for (int i = 0; i < 4; i++) {
        // Passing false keeps the declarations unparsed; only their order and names matter here.
        EXPECT_STREQ(decls.DeclByIndex(DECL_MATERIAL, i, false)->GetName(), materials[i]);
    }
    EXPECT_EQ(decls.GetNumDecls(DECL_TABLE), 3);
    EXPECT_EQ(decls.GetNumDecls(DECL_SKIN), 1);
    EXPECT_EQ(decls.GetNumDecls(DECL_MATERIALTYPE), 1);
    EXPECT_EQ(decls.GetNumDecls(DECL_LIPSYNC), 1);
    EXPECT_EQ(decls.GetNumDecls(DECL_ENTITYDEF), 0);  // the game module registers their folder
    // Asking for the count of an unregistered number inside the range gives 0, whereas a number
    // beyond the range, such as 32 in a later test, is fatal.
    EXPECT_EQ(decls.GetNumDecls(static_cast<declType_t>(16)), 0);

    // Registering a type twice keeps the first registration.
    decls.RegisterDeclType("other", DECL_TABLE, nullptr);
    // The clash is over the type number, not the name: "other" is new, but DECL_TABLE is taken.
    // The warning quotes the refused name, and the call returns normally.
    EXPECT_EQ(services.common.warnings.back(),
              "koDeclManager::RegisterDeclType: type 'other' already exists");
    EXPECT_STREQ(decls.GetDeclNameFromType(DECL_TABLE), "table");
}

// Canonical form is lower case with forward slashes, cut at the last dot. Only one extension goes,
// so "a.b.c" keeps "a.b", and the cut does not check whether a slash follows the dot.
TEST_F(DeclManagerTest, NamesAreMadeCanonical) {
    const struct {
        const char* given;
        const char* canonical;
    } cases[] = {
        {"Textures\\Base\\Floor.TGA", "textures/base/floor"},
        {"models/v1.2/gun", "models/v1"},  // a dot in a folder cuts there
        {"a.b.c", "a.b"},
        {"\xC4Z", "\xE4z"},  // Latin-1 letters too
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        char out[1024];
        koDeclManagerLocal::MakeNameCanonical(c.given, out, sizeof(out));
        EXPECT_STREQ(out, c.canonical) << c.given;
    }
    // Five bytes hold four characters and the terminator, so a longer name is truncated and still
    // terminated.
    char small[5];
    koDeclManagerLocal::MakeNameCanonical("ABCDEFGH", small, sizeof(small));
    EXPECT_STREQ(small, "abcd");
    // The character's position enters its weight: 97 * 119 + 98 * 120 = 23303. With the same
    // weights "ba" would give 23302, so names with the same letters in another order can get
    // different keys.
    EXPECT_EQ(koDeclManagerLocal::NameKey("ab"), 'a' * 119 + 'b' * 120);
}

TEST_F(DeclManagerTest, FindsParseOnceAndMakeImplicitDeclarations) {
    fs.PutFixtures("materials");
    fs.PutFixtures("guides");
    Start();
    // The argument differs from the file's spelling in case and has an extension; both are removed
    // before the lookup, which is why it still finds sinTable.
    const koDecl* table = decls.FindType(DECL_TABLE, "SinTable.tbl");
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->GetName(), "sintable");
    EXPECT_EQ(table->GetState(), PARSE_DONE);
    EXPECT_TRUE(table->EverReferenced());
    EXPECT_FALSE(table->IsImplicit());
    EXPECT_STREQ(table->GetFileName(), "materials/base.mtr");
    // The line is that of the start of the stored text, here the leading comment, not of the word
    // "table" one line further down.
    EXPECT_EQ(table->GetLineNum(), 1);
    EXPECT_EQ(decls.FindTable("sintable"), table);

    // The stored text runs from after the previous definition to its brace.
    EXPECT_EQ(Text(table), "// base materials\ntable sinTable { { 0, 1, 0, -1 } }");
    EXPECT_EQ(Text(decls.FindType(DECL_TABLE, "clampTable")), "\n\ntable clampTable { clamp { 0, 10, 20 } }");

    // Without makeDefault a missing name is null and nothing is created.
    EXPECT_EQ(decls.FindType(DECL_TABLE, "missing", false), nullptr);
    EXPECT_EQ(decls.GetNumDecls(DECL_TABLE), 3);

    // With it, an implicit declaration that defaults.
    const int checksum = decls.GetChecksum();
    const koDeclTable* missing = decls.FindTable("missing");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->IsImplicit());
    EXPECT_EQ(missing->GetState(), PARSE_DEFAULTED);
    // New declarations are appended: the three tables from files hold indices 0 to 2.
    EXPECT_EQ(missing->Index(), 3);
    EXPECT_FLOAT_EQ(missing->TableLookup(0.3f), 1.0f);
    EXPECT_EQ(decls.GetChecksum(), checksum);  // implicit declarations do not count

    const koDecl* empty = decls.FindType(DECL_MATERIAL, "");
    EXPECT_STREQ(empty->GetName(), "_emptyname");
    EXPECT_EQ(decls.FindType(DECL_MATERIAL, nullptr), empty);

    // Found without parsing: no handle yet, no reference.
    EXPECT_EQ(decls.FindDeclWithoutParsing(DECL_MATERIAL, "textures/extra/a"), nullptr);
    EXPECT_FALSE(Body(DECL_MATERIAL, "textures/extra/a")->everReferenced);
    // Access by index with false hands out a handle but leaves it unparsed; with true it parses.
    // Neither counts as a reference, unlike FindType, so walking a type's list does not mark its
    // declarations as used.
    const koDecl* byIndex = decls.DeclByIndex(DECL_MATERIAL, 3, false);
    EXPECT_EQ(byIndex->GetState(), PARSE_NONE);
    EXPECT_EQ(decls.DeclByIndex(DECL_MATERIAL, 3, true)->GetState(), PARSE_DONE);
    EXPECT_FALSE(byIndex->EverReferenced());

    // A bad index raises an ordinary error, a koException, while a bad type number is fatal. The
    // fatal message names FindTypeWithoutParsing because FindType does its lookup through it.
    EXPECT_THROW(decls.DeclByIndex(DECL_MATERIAL, 99), koException);
    EXPECT_EQ(services.common.errors.back(), "koDeclManager::DeclByIndex: out of range");
    EXPECT_THROW(decls.FindType(static_cast<declType_t>(10), "x"), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koDeclManager::FindTypeWithoutParsing: bad type: 10");
    EXPECT_THROW(decls.GetNumDecls(static_cast<declType_t>(32)), koTestFatalError);
}

TEST_F(DeclManagerTest, FindsSurviveGrowthAndRenames) {
    Start();
    // Names alike in all but a few digits, as generated content names are.
    const int count = 3000;
    // These pointers are kept while thousands more declarations are added, so the checks below
    // also require that growth does not move a body.
    std::vector<koDeclLocal*> made;
    char name[64];
    for (int i = 0; i < count; i++) {
        snprintf(name, sizeof(name), "gen/f%02d/m%04d", i % 50, i);
        made.push_back(decls.FindTypeWithoutParsing(DECL_MATERIAL, name, true));
    }
    const int first = made[0]->Index();
    // Renames 429 of the 3000, from 0 to 2996. All renames finish before the first check, so names
    // left in place are looked up after their neighbours have gone.
    for (int i = 0; i < count; i += 7) {
        snprintf(name, sizeof(name), "gen/f%02d/m%04d", i % 50, i);
        char newName[64];
        snprintf(newName, sizeof(newName), "Moved/M%04d", i);
        ASSERT_TRUE(decls.RenameDecl(DECL_MATERIAL, name, newName));
    }
    for (int i = 0; i < count; i++) {
        // Looked up in upper case although created in lower case; the new names were likewise
        // given in mixed case and are found in lower case.
        snprintf(name, sizeof(name), "GEN/F%02d/M%04d", i % 50, i);
        const bool moved = i % 7 == 0;
        // A renamed declaration must not be reachable by its old name, and asking for it with
        // false must not create a replacement.
        EXPECT_EQ(decls.FindTypeWithoutParsing(DECL_MATERIAL, name, false), moved ? nullptr : made[i]) << i;
        if (moved) {
            snprintf(name, sizeof(name), "moved/m%04d", i);
            EXPECT_EQ(decls.FindTypeWithoutParsing(DECL_MATERIAL, name, false), made[i]) << i;
        }
        // Renaming changes the name alone: the body keeps its index, so indices held elsewhere
        // stay valid.
        EXPECT_EQ(made[i]->Index(), first + i);
    }
}

TEST_F(DeclManagerTest, DeclShowTracesParsesAndReferences) {
    fs.PutFixtures("materials");
    Start();
    // Set after Start, so the trace covers the three lookups below.
    localCVarSystem.SetCVarInteger("decl_show", 2);
    decls.FindType(DECL_TABLE, "sinTable");
    decls.FindType(DECL_TABLE, "nothing");
    decls.FindType(DECL_TABLE, "SINTABLE");
    // The reference line shows the name as the caller spelled it, the parse line the canonical
    // one. "nothing" has no reference line because it had to be made implicitly, and the last
    // lookup has no parse line because the table was already parsed.
    EXPECT_EQ(services.common.printed,
              "referencing table sinTable\n"
              "parsing table sintable\n"
              "parsing table nothing\n"
              "    DEFAULTED\n"
              "referencing table SINTABLE\n");
}

TEST_F(DeclManagerTest, LevelLoadsPurgeWhatWasFoundInsideThem) {
    fs.PutFixtures("materials");
    Start();
    // Found before a level load begins, so it must survive the loads below although neither of
    // them asks for it.
    const koDecl* outside = decls.FindType(DECL_TABLE, "sinTable");

    decls.BeginLevelLoad();
    const koDeclTable* inside = decls.FindTable("clampTable");
    // Clamped lookups scale by the number of values less one: 0.5 * 2 = 1, which is the value 10
    // in { 0, 10, 20 }.
    EXPECT_FLOAT_EQ(inside->TableLookup(0.5f), 10.0f);
    const koDecl* implicitInside = decls.FindType(DECL_MATERIAL, "made/in/level");
    decls.EndLevelLoad();

    // This load asks for nothing, so by its end the declarations first found in the previous load
    // have been purged. The test does not pin down at which of the calls that happens.
    decls.BeginLevelLoad();
    decls.EndLevelLoad();
    EXPECT_EQ(outside->GetState(), PARSE_DONE);
    // Purging drops the parsed data and resets the state, but the handle itself stays valid, so
    // pointers kept from the earlier level can still be called.
    EXPECT_EQ(inside->GetState(), PARSE_NONE);
    EXPECT_FLOAT_EQ(inside->TableLookup(0.5f), 1.0f);  // default data until found again
    EXPECT_FALSE(Body(DECL_TABLE, "clampTable")->referencedThisLevel);
    EXPECT_EQ(implicitInside->GetState(), PARSE_NONE);

    // The same handle comes back and is parsed again from its stored text, so older pointers see
    // the restored data too.
    EXPECT_EQ(decls.FindTable("clampTable"), inside);
    EXPECT_EQ(inside->GetState(), PARSE_DONE);
    EXPECT_FLOAT_EQ(inside->TableLookup(0.5f), 10.0f);
}

TEST_F(DeclManagerTest, ChecksumFollowsFileBackedTexts) {
    fs.PutFixtures("materials");
    Start();
    const int first = decls.GetChecksum();
    // Parsing, making an implicit declaration and a level load with its purges must each leave the
    // checksum alone, as it depends on texts read from files and not on what has been used.
    decls.FindType(DECL_TABLE, "sinTable");
    decls.FindType(DECL_MATERIAL, "not/in/a/file");
    decls.BeginLevelLoad();
    decls.EndLevelLoad();
    EXPECT_EQ(decls.GetChecksum(), first);

    // A second start over the same files agrees.
    decls.Shutdown();
    Start();
    EXPECT_EQ(decls.GetChecksum(), first);

    // Replaces the file's contents under the same name; the change is picked up by the reload
    // command, without a restart.
    fs.Put("materials/sub/extra.mtr", "textures/extra/a { changed }\n");
    Run("reloadDecls");
    EXPECT_NE(decls.GetChecksum(), first);
}

TEST_F(DeclManagerTest, ChecksumIsMd5OfIndexAndTextChecksumPairs) {
    fs.Put("materials/one.mtr", "a { }\nb { x }\n");
    Start();
    // Two pairs of index and text checksum, in index order, make four 32-bit words or 16 bytes.
    // The definitions name no type, so they get the one their folder is registered for, material.
    // Including the index means that reordering declarations changes the result even if their
    // texts stay the same.
    const int32_t words[4] = {0, Body(DECL_MATERIAL, "a")->textChecksum, 1,
                              Body(DECL_MATERIAL, "b")->textChecksum};
    EXPECT_EQ(decls.GetChecksum(), static_cast<int>(MD5_BlockChecksum(words, sizeof(words))));
}

TEST_F(DeclManagerTest, PrecacheCommandsTouchWhatThisLevelReferenced) {
    fs.PutFixtures("materials");
    Start();
    decls.FindType(DECL_TABLE, "sinTable");
    decls.FindType(DECL_MATERIAL, "textures/base/wall");
    koTestFile file("precache.cfg", "", true);
    decls.WritePrecacheCommands(&file);
    // Only the two declarations looked up are written, not the others loaded from the fixtures.
    // Names are canonical, and lines end in a carriage return and line feed in the file but in a
    // line feed alone on the console.
    EXPECT_EQ(file.data, "touch table sintable\r\ntouch material textures/base/wall\r\n");
    EXPECT_EQ(services.common.printed, "touch table sintable\ntouch material textures/base/wall\n");
}

TEST_F(DeclManagerTest, MakeDefaultStopsARunawayDefaultDefinition) {
    // Its default text fails to parse as well, and Parse answers by asking for the default again.
    // Without a depth limit, MakeDefault and Parse would call each other until the stack ran out.
    struct koBadDefault : public koDecl {
        const char* DefaultDefinition() const override { return "{ bad }"; }
        bool Parse(const char*, const int) override {
            MakeDefault();
            return false;
        }
    };
    // Uses number 5 because the engine leaves it free. The cast gives the lambda the return type
    // koDecl*, as a factory for handles needs.
    decls.RegisterDeclType("bad", static_cast<declType_t>(5),
                           [] { return static_cast<koDecl*>(new koBadDefault); });
    // No file defines "x", so the lookup makes it implicitly and goes straight to the default
    // text, which starts the recursion.
    EXPECT_THROW(decls.FindType(static_cast<declType_t>(5), "x"), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koDecl::MakeDefault: bad DefaultDefinition(): { bad }");
    // The counter is static and outlives this test. It must be back at 0 even though the fatal
    // error left the nested calls by exception, or later defaults would start with part of their
    // depth already spent.
    EXPECT_EQ(koDeclLocal::recursionLevel, 0);
}
