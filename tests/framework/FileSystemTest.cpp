/*
 * Runs the real file system over small trees of folders and packs and compares what it returns,
 * prints, warns of and stops on, often word for word. A test usually writes its packs, calls Start
 * and then reads, because packs are taken in at start-up while loose files may come and go
 * afterwards. Tests that try several settings shut the system down between rounds. Expected pack
 * checksums are worked out by the fixture and damaged packs come from the support helpers. Fatal
 * errors arrive as exceptions, so a test can check the recorded message and carry on.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/File.h"
#include "framework/FileList.h"
#include "framework/FileSystemFixture.h"
#include "framework/Unzip.h"
#include "library/CmdArgs.h"
#include "support/FilesIn.h"
#include "support/Pk4Damage.h"

namespace {

class FileSystemTest : public koFileSystemFixture {};

// The first word is the name of the command itself, as on a console line, so the real arguments
// begin with the second.
koCmdArgs Args(std::initializer_list<const char*> words) {
    koCmdArgs args;
    for (const char* word : words) {
        args.AppendArg(word);
    }
    return args;
}

// The value is printed as unsigned because a checksum may use all 32 bits: -1 gives 0xffffffff.
// Leading zeros are not written.
std::string Hex(int value) {
    char text[32];
    snprintf(text, sizeof(text), "0x%x", static_cast<unsigned int>(value));
    return text;
}

// ---- search path -------------------------------------------------------------------

TEST_F(FileSystemTest, PathListsFoldersAndPacksInSearchOrderWithTheirChecksums) {
    // All three records of this pack count in the listing as "(3 files)", but the folder and the
    // empty file leave its checksum alone.
    const std::vector<koTestMember> one = {{"maps/a.txt", "one"}, {"maps/", ""}, {"empty.txt", ""}};
    const std::vector<koTestMember> two = {{"maps/a.txt", "two", false}};
    WritePk4(base + "/base/pak001.pk4", one);
    WritePk4(base + "/base/pak002.pk4", two);
    Start();

    EXPECT_NE(startupText.find("Loaded pk4 " + base + "/base/pak001.pk4 with checksum " +
                               Hex(ExpectedPackChecksum(one)) + "\n"),
              std::string::npos)
        << startupText;
    EXPECT_NE(startupText.find("Loaded pk4 " + base + "/base/pak002.pk4 with checksum " +
                               Hex(ExpectedPackChecksum(two)) + "\n"),
              std::string::npos);

    // The expected text gives the order of the search: the current game folder before base, and
    // within each the CD, install and save roots. Packs follow directly after the folder they lie
    // in, the last name first, so pak002 stands before pak001 and pak000.
    koFileSystemLocal::Path_f(Args({"path"}));
    EXPECT_EQ(Printed(), "Current search path:\n" + cd + "/tarnwick\n" + base + "/tarnwick\n" + save +
                             "/tarnwick\n" + cd + "/base\n" + base + "/base\n" + base +
                             "/base/pak002.pk4 (1 files)\n" + base + "/base/pak001.pk4 (3 files)\n" + base +
                             "/base/pak000.pk4 (1 files)\n" + save +
                             "/base\ngame DLL: 0x0 in pak: 0x0\nAddon pk4s:\n");

    Set("developer", "1");
    // A null buffer asks for the length only, yet this is enough to mark the pack as referenced.
    // The line is needed for the listing below, which shows references in developer mode.
    fileSystemLocal.ReadFile("maps/a.txt", nullptr, nullptr);
    Printed();
    koFileSystemLocal::Path_f(Args({"path"}));
    // pak001.pk4 holds maps/a.txt too, but the search ended at pak002.pk4 and never came to it.
    EXPECT_NE(Printed().find(base + "/base/pak002.pk4 (1 files - " + Hex(ExpectedPackChecksum(two)) +
                             " referenced)\n" + base + "/base/pak001.pk4 (3 files - " +
                             Hex(ExpectedPackChecksum(one)) + " not referenced)\n"),
              std::string::npos);
}

TEST_F(FileSystemTest, FoldersWinOverTheirPacksAndLaterPacksOverEarlierOnes) {
    WritePk4(base + "/base/pak001.pk4", {{"maps/a.txt", "one"}, {"only1.txt", "from 1"}});
    WritePk4(base + "/base/pak002.pk4", {{"maps/a.txt", "two"}});
    Start();
    EXPECT_EQ(ReadAll("maps/a.txt"), "two");
    // A leading slash, capitals and backslashes all lead to the same member.
    EXPECT_EQ(ReadAll("/maps/a.txt"), "two");
    EXPECT_EQ(ReadAll("MAPS\\A.TXT"), "two");
    EXPECT_EQ(ReadAll("only1.txt"), "from 1");

    // Written after Start and still found at once: outside a folder scan a read looks at the disk
    // again, and a folder stands before its own packs.
    WriteText(base + "/base/maps/a.txt", "loose in base");
    EXPECT_EQ(ReadAll("maps/a.txt"), "loose in base");
    // The CD root is searched before the install root, so this copy hides the one just written
    // there.
    WriteText(cd + "/base/maps/a.txt", "loose in cd");
    EXPECT_EQ(ReadAll("maps/a.txt"), "loose in cd");

    // What is written goes under the save path's current game folder and reads back.
    const char bytes[] = "saved\0bytes";
    // sizeof counts the zero in the middle and the one at the end, 5 + 1 + 5 + 1 = 12 bytes. A
    // writer that stopped at the first zero would be caught.
    EXPECT_EQ(fileSystemLocal.WriteFile("saves/x.bin", bytes, sizeof(bytes)),
              static_cast<int>(sizeof(bytes)));
    EXPECT_EQ(ReadText(save + "/tarnwick/saves/x.bin"), std::string(bytes, sizeof(bytes)));
    EXPECT_EQ(ReadAll("saves/x.bin"), std::string(bytes, sizeof(bytes)));
    // A rename replaces what is under the new name.
    fileSystemLocal.WriteFile("saves/y.bin", "old", 3);
    EXPECT_TRUE(fileSystemLocal.RenameFile("saves/x.bin", "saves/y.bin", "fs_savepath"));
    EXPECT_EQ(ReadAll("saves/y.bin"), std::string(bytes, sizeof(bytes)));
    EXPECT_EQ(ReadAll("saves/x.bin"), "<missing>");
    // The first rename took x.bin away, so there is nothing left to rename and the call gives
    // false.
    EXPECT_FALSE(fileSystemLocal.RenameFile("saves/x.bin", "saves/z.bin", "fs_savepath"));
    // The folder is given by name here. WriteFile put the file under tarnwick, the current game
    // folder.
    EXPECT_TRUE(fileSystemLocal.RemoveFileInFolder("saves/y.bin", "tarnwick"));
    EXPECT_EQ(ReadAll("saves/y.bin"), "<missing>");
}

// Reading many files in one go looks at each missing folder once: a folder
// another program makes meanwhile is seen when the scan ends, one the
// program makes itself at once.
TEST_F(FileSystemTest, AScanRemembersMissingFoldersUntilItEndsOrTheProgramMakesOne) {
    WritePk4(base + "/base/pak001.pk4", {{"maps/a.txt", "packed"}, {"defs/b.txt", "packed"}});
    Start();
    {
        // The scan lasts as long as this object, so the closing brace of the block ends it before
        // the final check.
        const koFolderScan scan;
        // This read finds no maps folder on disk and takes the packed file. The missing folder is
        // now remembered, which is why the loose file written next stays unseen.
        EXPECT_EQ(ReadAll("maps/a.txt"), "packed");
        WriteText(base + "/base/maps/a.txt", "loose");
        EXPECT_EQ(ReadAll("maps/a.txt"), "packed");
        { const koFolderScan inner; }
        // The end of an inner scan must not end the outer one, so what was remembered still holds.
        EXPECT_EQ(ReadAll("maps/a.txt"), "packed");

        EXPECT_EQ(ReadAll("defs/b.txt"), "packed");
        WriteText(base + "/base/defs/b.txt", "loose");
        // Writing notes/c.txt makes the notes folder, and with that the remembered missing folders
        // are dropped. The loose defs/b.txt is then seen although the scan is still running.
        EXPECT_EQ(fileSystemLocal.WriteFile("notes/c.txt", "c", 1), 1);
        EXPECT_EQ(ReadAll("defs/b.txt"), "loose");
    }
    EXPECT_EQ(ReadAll("maps/a.txt"), "loose");
}

// A listing merges two names that differ only in case exactly where the
// text hash chains them together; names a pack makes up to share that
// chain do not share one walk.
TEST(FileSystemListingTest, NamesMergeByCaseAsTheTextHashChainsThemAndCraftedOnesSpreadOut) {
    // Must stay a power of two, because the chain is taken with the mask CHAINS - 1.
    constexpr int CHAINS = 4096;
    const struct {
        const char* first;
        const char* second;
        bool merged;
    } cases[] = {
        {"maps/a.map", "maps/a.map", true},
        {"abcdefghij.txt", "abcdefghiJ.txt", true},  // 32 * (119 + 9) is a multiple of the chains
        {"maps/a.map", "MAPS/A.MAP", false},
        {"a.cfg", "b.cfg", false},
    };
    for (const auto& c : cases) {
        // Checks the table before the code under test: a row may say merged only if both names
        // fall on one chain and are equal apart from case. In the second row 'j' and 'J' differ by
        // 32 and stand at index 9, where the weight is 128, so the hashes differ by 4096 and the
        // mask drops that.
        ASSERT_EQ(c.merged,
                  (koStr::TextHash(c.first) & (CHAINS - 1)) == (koStr::TextHash(c.second) & (CHAINS - 1)) &&
                      koStr::Icmp(c.first, c.second) == 0)
            << c.first;
        koList<koStr> list;
        koHashIndex index(CHAINS, 16);
        EXPECT_EQ(koFileSystemLocal::AddUnique(c.first, list, index), 0);
        // AddUnique returns the place of the name in the list: 0 when it was merged with the first
        // one, 1 when it was added as new.
        EXPECT_EQ(koFileSystemLocal::AddUnique(c.second, list, index), c.merged ? 0 : 1) << c.second;
    }

    // Sorts the names by chain. 400000 names over 4096 chains average about 98, so the fullest
    // chain supplies about a hundred names or more that all share one value of the text hash.
    std::vector<std::vector<std::string>> byChain(CHAINS);
    for (int i = 0; i < 400000; i++) {
        const std::string name = "materials/m" + std::to_string(i) + ".mtr";
        byChain[koStr::TextHash(name.c_str()) & (CHAINS - 1)].push_back(name);
    }
    const auto& crafted = *std::max_element(byChain.begin(), byChain.end(),
                                            [](const auto& a, const auto& b) { return a.size() < b.size(); });
    ASSERT_GE(crafted.size(), 100u);
    koList<koStr> list;
    koHashIndex index(CHAINS, 16);
    for (const std::string& name : crafted) {
        koFileSystemLocal::AddUnique(name.c_str(), list, index);
    }
    // The names are all different, so sharing a chain must not make any of them merge.
    EXPECT_EQ(list.Num(), static_cast<int>(crafted.size()));
    // One chain of them all would spread at about 1.
    EXPECT_GE(index.GetSpread(), 80);
}

TEST_F(FileSystemTest, WithinAPackTheLastMemberOfANameIsReadUnderEverySpelling) {
    // For a lookup the first two members have the same name, since case does not count. Both are
    // kept in the pack, and the later record has to win.
    WritePk4(
        base + "/base/pak001.pk4",
        {{"maps/dup.txt", "first"}, {"MAPS/DUP.TXT", "second"}, {"a:b.txt", "colon"}, {"keep/z.txt", "z"}});
    Start();
    for (const char* name : {"maps/dup.txt", "Maps\\Dup.Txt", "/MAPS/dup.txt"}) {
        EXPECT_EQ(ReadAll(name), "second") << name;
    }
    // The colon in a member's name does not keep it from being found, in either case.
    EXPECT_EQ(ReadAll("a:b.txt"), "colon");
    EXPECT_EQ(ReadAll("A:B.TXT"), "colon");
    EXPECT_EQ(ReadAll("keep/z.txt"), "z");
    // One letter less and one letter more both miss: the whole name has to match, not just its
    // beginning.
    EXPECT_EQ(ReadAll("keep/z.tx"), "<missing>");
    EXPECT_EQ(ReadAll("keep/z.txt2"), "<missing>");
}

TEST_F(FileSystemTest, GameFolderSettingsShapeTheSearchPath) {
    struct Case {
        const char* game;
        const char* gameBase;
        bool saveIsBase;
        std::vector<std::string> folders;  // relative to the roots, head first
    };
    // base alone gives one set of folders, while another game comes in front of base. The name
    // velk stands for tarnwick. A game base equal to the game is not added a second time, and
    // neither is a save path equal to the base path.
    const std::vector<Case> cases = {
        {"base", "", false, {"cd/base", "install/base", "save/base"}},
        {"velk",
         "",
         false,
         {"cd/tarnwick", "install/tarnwick", "save/tarnwick", "cd/base", "install/base", "save/base"}},
        {"mod", "mod", false, {"cd/mod", "install/mod", "save/mod", "cd/base", "install/base", "save/base"}},
        {"base", "", true, {"cd/base", "install/base"}},
    };
    for (const Case& c : cases) {
        Set("fs_game", c.game);
        Set("fs_game_base", c.gameBase);
        Set("fs_savepath", (c.saveIsBase ? base : save).c_str());
        Start();
        std::vector<std::string> folders;
        for (const searchEntry_t* sp = fileSystemLocal.GetSearchPaths(); sp != nullptr; sp = sp->next) {
            if (sp->folder != nullptr) {
                // Cuts the temporary root and one slash off the path: with root /tmp/t, /tmp/t/cd
                // becomes cd, and the game folder is joined on. The pointer is moved before the
                // string is built, so the order of the terms matters.
                folders.push_back(sp->folder->rootPath.c_str() + root.size() + 1 + std::string("/") +
                                  sp->folder->gameFolder.c_str());
            }
        }
        EXPECT_EQ(folders, c.folders) << c.game;
        if (std::string(c.game) == "velk") {
            // Start-up writes the real folder name back into the cvar, so later readers of fs_game
            // see tarnwick.
            EXPECT_STREQ(koFileSystemLocal::fs_game.GetString(), "tarnwick");
        }
        // Settings take effect at start-up, so each row needs the system shut down before the next
        // one sets its own.
        fileSystemLocal.Shutdown(false);
    }
}

TEST_F(FileSystemTest, ABasePathWithoutGameFilesIsReplacedByOneThatHasThem) {
    // The CD root gets a pack under one of the known names, which makes it a place that discovery
    // can accept. It also has to hold default.cfg, without which start-up fails.
    WritePk4(cd + "/base/pak_data.pk4", {{"default.cfg", "// from cd\n"}});
    // This folder is never made, so no pack can be found below it.
    Set("fs_basepath", (root + "/empty").c_str());
    Start();
    EXPECT_EQ(services.common.warnings.size(), 0u);  // cleared with the start-up text
    EXPECT_NE(startupText.find("^3WARNING: ^1fs_basepath '" + root +
                               "/empty' has no base game files, auto-discovery will be attempted\n"),
              std::string::npos)
        << startupText;
    EXPECT_NE(startupText.find("Auto-detected fs_basepath: " + cd + "\n"), std::string::npos);
    // The path that was found is stored in the cvars as well, not just used for this start.
    EXPECT_EQ(std::string(koFileSystemLocal::fs_basepath.GetString()), cd);
    EXPECT_EQ(std::string(koFileSystemLocal::fs_cdpath.GetString()), cd);
    EXPECT_EQ(ReadAll("default.cfg"), "// from cd\n");
}

TEST_F(FileSystemTest, ARestartPutsTheServersPacksFirstInItsOrder) {
    const std::vector<koTestMember> a = {{"def/a.def", "a"}};
    const std::vector<koTestMember> b = {{"def/b.def", "b"}};
    WritePk4(base + "/base/pak_a.pk4", a);
    WritePk4(base + "/base/pak_b.pk4", b);
    Start();
    // A list of pack checksums ends with a 0, so this one names two packs.
    const int order[] = {ExpectedPackChecksum(a), ExpectedPackChecksum(b), 0};
    // The second value is kept as the checksum of the game code pack, although no pack here has
    // it. It comes back below as gamePak.
    fileSystemLocal.SetRestartChecksums(order, 0x99);
    fileSystemLocal.Restart();
    EXPECT_NE(Printed().find("restarting in pure mode with 2 pak files\n"), std::string::npos);
    // The list needs room for MAX_PURE_PAKS entries. Its end is marked with a 0, here at index 2.
    int list[MAX_PURE_PAKS];
    int gamePak = 0;
    fileSystemLocal.GetPureServerChecksums(list, -1, &gamePak);
    EXPECT_EQ(list[0], order[0]);
    EXPECT_EQ(list[1], order[1]);
    EXPECT_EQ(list[2], 0);
    EXPECT_EQ(gamePak, 0x99);
    std::vector<int> packOrder;
    for (const searchEntry_t* sp = fileSystemLocal.GetSearchPaths(); sp != nullptr; sp = sp->next) {
        if (sp->pack != nullptr) {
            packOrder.push_back(sp->pack->checksum);
        }
    }
    // The three are pak_a, pak_b and the fixture's pak000. With pak_a first and pak_b last, pak000
    // is left in the middle.
    ASSERT_EQ(packOrder.size(), 3u);
    EXPECT_EQ(packOrder[0], order[0]);  // pak_b.pk4 went to the end
    EXPECT_EQ(packOrder[2], order[1]);

    // A final shutdown forgets the order.
    fileSystemLocal.Shutdown(false);
    Start();
    EXPECT_EQ(startupText.find("restarting in pure mode"), std::string::npos);

    // A restart cannot meet a list that names a pack nobody has, so this ends in a fatal error
    // when the list is set, before any restart.
    const int unknown[] = {0x4242, 0};
    EXPECT_THROW(fileSystemLocal.SetRestartChecksums(unknown, 0), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "SetRestartChecksums failed: no pak for checksum 0x4242\n");
}

TEST_F(FileSystemTest, StartupNeedsDefaultCfgAndOfficialPacksWhenAsked) {
    // SetUp switches this check off, and here it is wanted. pak000 and pak001 are present, so the
    // message names the packs from pak002 on.
    Set("fs_validateOfficialPaks", "1");
    WritePk4(base + "/base/pak001.pk4", {{"x.txt", "x"}});
    try {
        fileSystemLocal.Init();
        FAIL() << "start-up passed without the official packs";
    } catch (const koTestFatalError& e) {
        EXPECT_STREQ(
            e.what(),
            "Required official Vantor base pk4 files are missing or modified.\n\nmissing "
            "pak002.pk4\nmissing pak003.pk4\nmissing pak004.pk4\n\nInstall/verify the original Vantor "
            "assets and remove overrides from fs_savepath/fs_cdpath.");
    }
    // The failed start is cleared away before Init is tried again with other settings.
    fileSystemLocal.Shutdown(false);

    Set("fs_validateOfficialPaks", "0");
    // Replaces the fixture's pack. Its name still makes the base path acceptable, so start-up gets
    // as far as looking for default.cfg and fails there.
    WritePk4(base + "/base/pak000.pk4", {{"other.cfg", "x"}});
    EXPECT_THROW(fileSystemLocal.Init(), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "Couldn't load default.cfg");
}

// The official consolidated packs' checksums are not known here: those packs
// are checked for presence only, whatever they hold.
TEST_F(FileSystemTest, OfficialPackReportsNameTheLayoutThatWasChosen) {
    struct Case {
        const char* name;
        std::vector<std::string> packs;  // besides pak000.pk4
        std::string report;
    };
    // Two layouts are possible, the numbered packs and the consolidated ones, and the report
    // covers the one chosen. In the tie row pak000 and pak001 stand against pak_data and
    // pak_sound, two each, and the numbered layout is reported.
    const std::vector<Case> cases = {
        {"classic complete", {"pak001.pk4", "pak002.pk4", "pak003.pk4", "pak004.pk4"}, ""},
        {"classic partial", {"pak001.pk4"}, "missing pak002.pk4\nmissing pak003.pk4\nmissing pak004.pk4\n"},
        {"tie",
         {"pak001.pk4", "pak_data.pk4", "pak_sound.pk4"},
         "missing pak002.pk4\nmissing pak003.pk4\nmissing pak004.pk4\n"},
        {"consolidated of any contents",
         {"pak_data.pk4", "pak_sound.pk4", "pak_en_v.pk4", "pak_en_t.pk4"},
         ""},
        {"consolidated partial", {"pak_data.pk4", "pak_sound.pk4", "pak_en_v.pk4"}, "missing pak_en_t.pk4\n"},
    };
    for (const Case& c : cases) {
        // The first pattern removes pak001 to pak004 but spares pak000.pk4, whose last digit is 0.
        // Packs of the row before would otherwise count in this one.
        std::system(("rm -f " + base + "/base/pak0[0-9][1-9].pk4 " + base + "/base/pak_*.pk4").c_str());
        for (const std::string& pack : c.packs) {
            WritePk4(base + "/base/" + pack, {{"data/" + pack, "contents of " + pack}});
        }
        Start();
        koStr report;
        // The call gives true exactly when there is nothing to report, so both results are checked
        // from the one expected text.
        EXPECT_EQ(fileSystemLocal.ValidateRequiredOfficialPaks(report), c.report.empty()) << c.name;
        EXPECT_EQ(std::string(report.c_str()), c.report) << c.name;
        fileSystemLocal.Shutdown(false);
    }
}

// ---- packs ---------------------------------------------------------------------------

TEST_F(FileSystemTest, NameHashFoldsCaseAndSeparators) {
    const int hash = fileSystemLocal.HashFileName("Maps/Game/Foo.map");
    EXPECT_EQ(fileSystemLocal.HashFileName("maps\\game\\foo.MAP"), hash);
    EXPECT_EQ(fileSystemLocal.HashFileName("MAPS/GAME/FOO.MAP"), hash);
    // The empty name is a fixed case with hash 0.
    EXPECT_EQ(fileSystemLocal.HashFileName(""), 0);
    // A very long name has to be hashed like any other. The result serves as the number of a chain
    // and so must lie from 0 to FILE_HASH_SIZE - 1.
    const std::string longName(3000, 'q');
    for (const char* name : {"a", "maps/game/foo", "x.1", longName.c_str()}) {
        const int h = fileSystemLocal.HashFileName(name);
        EXPECT_TRUE(h >= 0 && h < FILE_HASH_SIZE) << name;
    }
}

// Names that differ only after a dot, or whose letters add up alike (digits
// swapped), all shared one chain, and each lookup walked all of them.
TEST_F(FileSystemTest, PackMembersSpreadOverTheChainsWhateverTheirNames) {
    std::vector<koTestMember> members;
    // These names are the same up to the dot. A hash that stopped there would put all 2000 of them
    // on one chain.
    for (int i = 0; i < 2000; i++) {
        members.push_back({"same.s" + std::to_string(i), "d" + std::to_string(i), false});
    }
    // The digits of each name add up to 10, so a hash that just summed the letters could not tell
    // them apart.
    for (const char* swapped : {"m1234", "m4321", "m2143", "m3412", "m1324", "m4231"}) {
        members.push_back({std::string("def/") + swapped + ".def", swapped, false});
    }
    WritePk4(base + "/base/pak001.pk4", members);
    Start();
    const pack_t* pak = nullptr;
    // The pack is known by its 2006 members. The fixture's own pack has one.
    for (const searchEntry_t* sp = fileSystemLocal.GetSearchPaths(); sp != nullptr; sp = sp->next) {
        if (sp->pack != nullptr && sp->pack->numFiles == static_cast<int>(members.size())) {
            pak = sp->pack;
        }
    }
    ASSERT_NE(pak, nullptr);
    int longest = 0;
    for (const fileInPack_s* chain : pak->hashChains) {
        int length = 0;
        for (const fileInPack_s* m = chain; m != nullptr; m = m->next) {
            length++;
        }
        longest = std::max(longest, length);
    }
    // An upper bound for the longest walk of a lookup, far below the 2006 members in the pack.
    EXPECT_LT(longest, 32);
    // A good spread is no use if names get lost, so one member of each group is also read, in
    // another spelling.
    EXPECT_EQ(ReadAll("SAME.S1999"), "d1999");
    EXPECT_EQ(ReadAll("def\\m4231.def"), "m4231");
}

TEST_F(FileSystemTest, PackChecksumsFollowNonEmptyMembersInDirectoryOrder) {
    Start();
    // The pack is put directly into the save root, since AddZipFile takes its name relative to
    // that, and not in a game folder. The call gives the checksum of the pack, or 0 when it cannot
    // be added.
    auto checksumOf = [&](const char* name, const std::vector<koTestMember>& members) {
        WritePk4(save + "/" + name, members);
        return fileSystemLocal.AddZipFile(name);
    };
    // The checksum of no CRCs at all. A pack without members and one with nothing but empty
    // members both have to give it.
    const int nothing = static_cast<int>(MD4_BlockChecksum(nullptr, 0));
    EXPECT_EQ(checksumOf("e1.pk4", {}), nothing);
    EXPECT_EQ(checksumOf("e2.pk4", {{"folder/", ""}, {"empty.txt", ""}}), nothing);

    const int ab = checksumOf("ab.pk4", {{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(ab, ExpectedPackChecksum({{"a", "1"}, {"b", "2"}}));
    // The empty member between the two others changes nothing.
    EXPECT_EQ(checksumOf("ab_empty.pk4", {{"a", "1"}, {"z", ""}, {"b", "2"}}), ab);
    // The same two members in the other order give another checksum, because the CRCs are hashed
    // in sequence.
    EXPECT_NE(checksumOf("ba.pk4", {{"b", "2"}, {"a", "1"}}), ab);
    // Here the names are those of the first pack and just the data of b differs.
    EXPECT_NE(checksumOf("ab2.pk4", {{"a", "1"}, {"b", "3"}}), ab);

    services.common.Clear();
    EXPECT_EQ(fileSystemLocal.AddZipFile("nothing.pk4"), 0);
    EXPECT_EQ(services.common.warnings, std::vector<std::string>{"AddZipFile nothing.pk4 failed\n"});

    // A pack added later is searched after everything else.
    WritePk4(save + "/late.pk4", {{"default.cfg", "late"}, {"late.txt", "late"}});
    const int late = fileSystemLocal.AddZipFile("late.pk4");
    const searchEntry_t* last = fileSystemLocal.GetSearchPaths();
    // Walks to the tail of the list, where an added pack has to stand.
    while (last->next != nullptr) {
        last = last->next;
    }
    ASSERT_NE(last->pack, nullptr);
    EXPECT_EQ(last->pack->checksum, late);
    EXPECT_TRUE(last->pack->isNew);
    // Both packs hold default.cfg, and the one from start-up wins. The next read shows that the
    // added pack is still used for names found nowhere before it.
    EXPECT_EQ(ReadAll("default.cfg"), "// defaults\n");
    EXPECT_EQ(ReadAll("late.txt"), "late");
}

TEST_F(FileSystemTest, ReadFileHandsOutTerminatedBuffersAndCountsThem) {
    WriteText(base + "/base/empty.txt", "");
    Start();
    // Start-up reads files of its own, so the counters are compared with their values at this
    // point rather than with 0.
    const int loaded = fileSystemLocal.BuffersLoaded();
    const int outstanding = fileSystemLocal.BuffersOutstanding();
    void* buffer = nullptr;
    int64_t stamp = 0;
    // An empty file still gives a buffer, with the terminating zero in it. A length of 0 is
    // therefore a success, and a missing file is told apart by -1.
    EXPECT_EQ(fileSystemLocal.ReadFile("empty.txt", &buffer, &stamp), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(static_cast<char*>(buffer)[0], '\0');
    EXPECT_GT(stamp, 0);
    EXPECT_EQ(fileSystemLocal.BuffersLoaded(), loaded + 1);
    EXPECT_EQ(fileSystemLocal.BuffersOutstanding(), outstanding + 1);
    fileSystemLocal.FreeFile(buffer);
    EXPECT_EQ(fileSystemLocal.BuffersOutstanding(), outstanding);

    // "// defaults" and its newline are 12 bytes. With no buffer asked for, none is handed out and
    // the count of loaded buffers stays as it was.
    EXPECT_EQ(fileSystemLocal.ReadFile("default.cfg", nullptr, nullptr), 12);
    EXPECT_EQ(fileSystemLocal.BuffersLoaded(), loaded + 1);
    // On failure the buffer pointer is set to null, so the pointer left over from the first read
    // cannot be taken for a new one.
    EXPECT_EQ(fileSystemLocal.ReadFile("missing.txt", &buffer, &stamp), -1);
    EXPECT_EQ(buffer, nullptr);
    // The stamp is a 64-bit number, so the value for no file is 4294967295 here and not -1.
    EXPECT_EQ(stamp, 0xFFFFFFFF);

    Set("fs_debug", "1");
    Printed();
    // Steps to a parent folder, a double colon and names with nothing in them are turned away
    // without a word, even with fs_debug on.
    for (const char* path : {"../default.cfg", "maps/../default.cfg", "a::b", "", "/"}) {
        EXPECT_EQ(fileSystemLocal.OpenFileRead(path), nullptr) << path;
    }
    EXPECT_EQ(Printed(), "");

    // 3 is not one of the modes, and a bad mode is a fatal error rather than a null file.
    EXPECT_THROW(fileSystemLocal.OpenFileByMode("x", static_cast<fsMode_t>(3)), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koFileSystemLocal::OpenFileByMode: bad mode");
}

// ---- damaged packs -----------------------------------------------------------------

// Text long enough to take several deflate codes and, for the big member,
// several read chunks.
std::string MemberText(size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; i++) {
        text += "seta t_line" + std::to_string(i) + " \"" + std::to_string(i * 7919 % 1000) + "\"\n";
    }
    // The loop goes on until the text is at least as long as asked, and this cuts the last line so
    // that the length is exact.
    text.resize(size);
    return text;
}

TEST_F(FileSystemTest, DamagedMembersAreRefusedNamingPackAndMember) {
    const std::string text = MemberText(3000);
    const std::string big = MemberText(300000);
    const struct {
        const char* name;
        bool deflate;
        koMemberDamage damage;
        const char* why;  // empty: zlib's own words
    } cases[] = {
        {"stored_crc.cfg", false, koMemberDamage::WRONG_CRC, "its CRC does not match its data"},
        {"deflated_crc.cfg", true, koMemberDamage::WRONG_CRC, "its CRC does not match its data"},
        {"cut.cfg", true, koMemberDamage::CUT_STREAM, "its deflated stream is cut short"},
        {"zeroed.cfg", true, koMemberDamage::ZEROED_DATA, ""},
        {"zeroed_stored.cfg", false, koMemberDamage::ZEROED_DATA, "its CRC does not match its data"},
        {"big_crc.cfg", true, koMemberDamage::WRONG_CRC, "its CRC does not match its data"},
    };
    std::vector<koDamagedMember> members = {{"intact.cfg", text, true, koMemberDamage::NONE},
                                            {"intact_stored.cfg", text, false, koMemberDamage::NONE}};
    for (const auto& c : cases) {
        // big_crc.cfg is the one name that begins with b, and so the one that gets the 300000 byte
        // text.
        members.push_back({c.name, c.name[0] == 'b' ? big : text, c.deflate, c.damage});
    }
    const std::string pack = base + "/base/pak001.pk4";
    ASSERT_TRUE(WriteDamagedPk4(pack, members));
    Start();

    EXPECT_EQ(ReadAll("intact.cfg"), text);
    EXPECT_EQ(ReadAll("intact_stored.cfg"), text);
    EXPECT_TRUE(services.common.warnings.empty());
    for (const auto& c : cases) {
        services.common.Clear();
        const int outstanding = fileSystemLocal.BuffersOutstanding();
        // Starts as something other than null, so the check below proves that ReadFile cleared it.
        void* buffer = this;
        EXPECT_EQ(fileSystemLocal.ReadFile(c.name, &buffer, nullptr), -1) << c.name;
        EXPECT_EQ(buffer, nullptr);
        // The buffer made for the failed read has been given back.
        EXPECT_EQ(fileSystemLocal.BuffersOutstanding(), outstanding);
        ASSERT_EQ(services.common.warnings.size(), 1u) << c.name;
        const std::string& warning = services.common.warnings[0];
        // find() == 0 means that the warning begins with this text. Where why is empty, the check
        // ends at the opening bracket.
        EXPECT_EQ(warning.find("pk4 member " + pack + "/" + c.name + " is damaged (" + c.why), 0u) << warning;

        // Read directly the member gives an error, never the bytes before
        // the damage was found, and warns once for the open file.
        koFile* f = fileSystemLocal.OpenFileRead(c.name);
        // Opening succeeds, because damage of this kind comes to light when the data is read.
        ASSERT_NE(f, nullptr);
        std::vector<char> bytes(static_cast<size_t>(f->Length()));
        EXPECT_LT(f->Read(bytes.data(), f->Length()), 0) << c.name;
        // The failure stays with the open file: asking for a single byte afterwards does not bring
        // out data either.
        EXPECT_LT(f->Read(bytes.data(), 1), 0) << c.name;
        fileSystemLocal.CloseFile(f);
        // One warning came from ReadFile and one from this file. The second failed read added
        // none.
        EXPECT_EQ(services.common.warnings.size(), 2u) << c.name;
    }
}

// A stored member whose directory gives it more bytes than the archive
// holds: its data is read in 16 KiB pieces from its start, and a read fails
// once it needs a piece the archive cuts short, also when the bytes asked
// for are there.
TEST_F(FileSystemTest, AStoredMemberRunningPastTheArchiveFailsAtItsFirstCutPiece) {
    // In pieces of 16384 bytes the text covers two whole ones, up to 32768, and 7232 bytes of a
    // third.
    const std::string text = MemberText(40000);
    const std::string pack = base + "/base/pak001.pk4";
    WritePk4(pack, {{"long.cfg", text, false}});
    std::string bytes;
    {
        std::ifstream in(pack, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Writes the size as zip stores it, lowest byte first: 90000 is 0x15f90 and becomes 90 5f 01
    // 00.
    const auto setSize = [&bytes](size_t at, uint32_t size) {
        for (int i = 0; i < 4; i++) {
            bytes[at + static_cast<size_t>(i)] = static_cast<char>(size >> (8 * i));
        }
    };
    // The signature of a central directory record. There is one member, so the first match is its
    // record.
    const size_t central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    // The archive begins with the member's local header, which holds the compressed size at 18 and
    // the full size at 22. The central record has them at 20 and 24. For a stored member the two
    // sizes are equal, so all four fields get the same number.
    for (size_t at : {size_t(18), size_t(22), central + 20, central + 24}) {
        setSize(at, 90000);
    }
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before Start reads it.
    std::ofstream(pack, std::ios::binary | std::ios::trunc) << bytes;
    Start();

    koFile* f = fileSystemLocal.OpenFileRead("long.cfg");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Length(), 90000);
    std::vector<char> got(90000);
    // The first two pieces are whole; the third ends past the archive.
    EXPECT_EQ(f->Read(got.data(), 32768), 32768);
    EXPECT_EQ(std::string(got.data(), 32768), text.substr(0, 32768));
    EXPECT_TRUE(services.common.warnings.empty());
    // Byte 32768 is in the archive, but it belongs to the third piece, which cannot be read in
    // full. The read fails as a whole.
    EXPECT_LT(f->Read(got.data(), 1), 0);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0].find("pk4 member " + pack +
                                               "/long.cfg is damaged (its data cannot be read)"),
              0u)
        << services.common.warnings[0];
    // Back at the start the whole pieces read again.
    EXPECT_EQ(f->Seek(100, FS_SEEK_SET), 0);
    // The earlier failure does not stick after a seek back. 100 lies in the first piece, which is
    // intact.
    EXPECT_EQ(f->Read(got.data(), 100), 100);
    EXPECT_EQ(std::string(got.data(), 100), text.substr(100, 100));
    fileSystemLocal.CloseFile(f);
}

// Every member opened reads through a handle of its own on its pack,
// opened again for it: members read side by side, and a pack gone from the
// disk since it was loaded cannot be opened again.
TEST_F(FileSystemTest, EachMemberReadsThroughAHandleOfItsOwn) {
    const std::string pack = base + "/base/pak001.pk4";
    WritePk4(pack, {{"a.cfg", "alpha"}, {"b.cfg", "beta"}});
    Start();
    koFile* a = fileSystemLocal.OpenFileRead("a.cfg");
    koFile* b = fileSystemLocal.OpenFileRead("b.cfg");
    ASSERT_NE(dynamic_cast<koFile_InZip*>(a), nullptr);
    ASSERT_NE(dynamic_cast<koFile_InZip*>(b), nullptr);
    EXPECT_NE(static_cast<koFile_InZip*>(a)->zipHandle, nullptr);
    EXPECT_NE(static_cast<koFile_InZip*>(a)->zipHandle, static_cast<koFile_InZip*>(b)->zipHandle);
    char text[8] = {};
    // a gives "al", b gives "beta" and a goes on with "ph", which puts "albetaph" together. If the
    // two shared one position in the pack, the second read of a would go wrong.
    EXPECT_EQ(a->Read(text, 2), 2);
    EXPECT_EQ(b->Read(text + 2, 4), 4);
    EXPECT_EQ(a->Read(text + 6, 2), 2);
    EXPECT_EQ(std::string(text, 8), "albetaph");
    // Each reads through its own handle.
    EXPECT_EQ(unzTellMember(static_cast<koFile_InZip*>(a)->zipHandle), 4u);
    EXPECT_EQ(unzTellMember(static_cast<koFile_InZip*>(b)->zipHandle), 4u);
    // Two reads of 2 bytes bring the file's own position to 4, in step with that of its handle.
    EXPECT_EQ(a->Tell(), 4);
    fileSystemLocal.CloseFile(a);
    fileSystemLocal.CloseFile(b);

    // A member's handle comes from the pack as loaded, not from its path: a
    // pack removed (or replaced) while the program runs still gives the
    // members its directory lists, from the bytes that directory describes.
    ASSERT_EQ(std::remove(pack.c_str()), 0);
    EXPECT_EQ(ReadAll("b.cfg"), "beta");

    // Without a descriptor to spare, a member has no handle of its own.
    struct rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    // dup gives the lowest number that is free. It is closed again at once, since just the number
    // is wanted.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    struct rlimit none = was;
    // The limit is one more than the highest number a descriptor may have. With the lowest free
    // number as the limit, no further descriptor can be opened, while those in use go on working.
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    EXPECT_THROW(fileSystemLocal.OpenFileRead("a.cfg"), koTestFatalError);
    // Put back before the other checks, as anything that opens a file would fail until then. This
    // works because only the soft limit was lowered.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
    ASSERT_FALSE(services.common.fatals.empty());
    EXPECT_EQ(services.common.fatals.back(), "Couldn't reopen " + pack);
}

// A pack that cannot be opened is skipped without a word; one whose
// directory breaks off keeps the entries before the break.
TEST_F(FileSystemTest, DamagedPacksAreSkippedSilently) {
    // Each pack is first written intact and then damaged as a whole, so its members are not the
    // cause when it is skipped.
    for (const auto& c : {std::make_pair("pak001.pk4", koPackDamage::CUT_IN_HALF),
                          std::make_pair("pak002.pk4", koPackDamage::EMPTY_FILE),
                          std::make_pair("pak003.pk4", koPackDamage::DIRECTORY_OUTSIDE)}) {
        const std::string pack = base + "/base/" + c.first;
        ASSERT_TRUE(WriteDamagedPk4(pack, {{"a.cfg", MemberText(2000), true, koMemberDamage::NONE},
                                           {"b.cfg", "b", false, koMemberDamage::NONE}}));
        ASSERT_TRUE(DamagePack(pack, c.second));
    }
    const std::string partial = base + "/base/pak004.pk4";
    ASSERT_TRUE(WriteDamagedPk4(partial, {{"first.cfg", "first", true, koMemberDamage::NONE},
                                          {"second.cfg", "second", true, koMemberDamage::NONE}}));
    ASSERT_TRUE(DamagePack(partial, koPackDamage::LAST_ENTRY_BROKEN));

    // Init is called directly because Start would clear the warnings, and their absence is the
    // point here.
    fileSystemLocal.Init();
    EXPECT_EQ(services.common.warnings, std::vector<std::string>{});
    EXPECT_EQ(ReadAll("first.cfg"), "first");
    // The broken entry is lost, and the one before it has been read above.
    EXPECT_EQ(ReadAll("second.cfg"), "<missing>");
    // The three skipped packs all held this name, so finding it would mean that one of them had
    // been used.
    EXPECT_EQ(ReadAll("a.cfg"), "<missing>");
}

// Copies damaged in a later pack (searched first) give way to the intact
// ones of an earlier pack, each with one warning naming the damaged pack.
TEST_F(FileSystemTest, DamagedCopiesFallBackToTheNextIntactOne) {
    const std::string text = MemberText(3000);
    const std::string intact = base + "/base/pak001.pk4";
    ASSERT_TRUE(WriteDamagedPk4(intact, {{"crc.cfg", text, true, koMemberDamage::NONE},
                                         {"cut.cfg", text, true, koMemberDamage::NONE},
                                         {"materials/collision.mtr", text, true, koMemberDamage::NONE}}));
    const std::string damaged = base + "/base/pak002.pk4";
    // The damaged crc.cfg holds another text than the intact one, so the check on the contents
    // shows which copy was served.
    ASSERT_TRUE(WriteDamagedPk4(damaged, {{"crc.cfg", "wrong", true, koMemberDamage::WRONG_CRC},
                                          {"cut.cfg", text, true, koMemberDamage::CUT_STREAM}}));
    // Cut inside its end record, the pack still opens but none of its
    // members can be read.
    const std::string cut = base + "/base/pak003.pk4";
    ASSERT_TRUE(WriteDamagedPk4(cut, {{"materials/collision.mtr", "damaged", true, koMemberDamage::NONE}}));
    ASSERT_TRUE(DamagePack(cut, koPackDamage::END_RECORD_CUT));
    Start();

    const struct {
        const char* name;
        std::string pack;
    } cases[] = {{"crc.cfg", damaged}, {"cut.cfg", damaged}, {"materials/collision.mtr", cut}};
    // Each name has its damaged copy in a later pack and its intact one in pak001.pk4. The right
    // text with a single warning shows that the search went on after the failure and stopped at
    // the first intact copy.
    for (const auto& c : cases) {
        services.common.Clear();
        const int outstanding = fileSystemLocal.BuffersOutstanding();
        EXPECT_EQ(ReadAll(c.name), text) << c.name;
        // The buffer for the damaged attempt and the one for the good copy have both been freed.
        EXPECT_EQ(fileSystemLocal.BuffersOutstanding(), outstanding);
        ASSERT_EQ(services.common.warnings.size(), 1u) << c.name;
        EXPECT_EQ(services.common.warnings[0].find("pk4 member " + c.pack + "/" + c.name + " is damaged ("),
                  0u)
            << services.common.warnings[0];
    }
    // Opened directly, a member that cannot even be opened is passed over too.
    koFile* f = fileSystemLocal.OpenFileRead("materials/collision.mtr");
    ASSERT_NE(f, nullptr);
    // The full path names the pack that really served the file.
    EXPECT_EQ(std::string(f->GetFullPath()), intact + "/materials/collision.mtr");
    fileSystemLocal.CloseFile(f);
}

// A member that would inflate past what its readers need is refused from its
// directory entry, before anything is allocated for it.
TEST_F(FileSystemTest, MembersLargerThanTheirKindNeedsAreNotUsed) {
    const std::string intact = base + "/base/pak001.pk4";
    ASSERT_TRUE(WriteDamagedPk4(intact, {{"bomb.cfg", "set t_intact 1\n", true, koMemberDamage::NONE}}));
    const std::string pack = base + "/base/pak002.pk4";
    // 65 MiB, or 68157440 bytes. That is too much for a config file or a map source but not for a
    // picture.
    const uint64_t size = (64u << 20) + (1u << 20);
    ASSERT_TRUE(WriteZeroBombPk4(pack, {"bomb.cfg", "maps/bomb.map", "textures/small.tga"}, size));
    Start();

    // The fallback is what a reader gets in the end: bomb.cfg has a small copy in the earlier
    // pack, the map has none.
    const struct {
        const char* name;
        bool refused;
        const char* fallback;
    } cases[] = {{"bomb.cfg", true, "set t_intact 1\n"},
                 {"maps/bomb.map", true, "<missing>"},
                 {"textures/small.tga", false, nullptr}};
    for (const auto& c : cases) {
        services.common.Clear();
        if (!c.refused) {
            // Without a buffer the call gives just the length, so nothing of that size is
            // allocated here.
            EXPECT_EQ(fileSystemLocal.ReadFile(c.name, nullptr, nullptr), static_cast<int>(size)) << c.name;
            EXPECT_TRUE(services.common.warnings.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(ReadAll(c.name), c.fallback) << c.name;
        ASSERT_EQ(services.common.warnings.size(), 1u) << c.name;
        EXPECT_EQ(services.common.warnings[0], "pk4 member " + pack + "/" + c.name + " is too large (" +
                                                   std::to_string(size) + "), not used");
    }
}

// Compiled maps, navigation files and models are read whole as well.
TEST_F(FileSystemTest, CompiledMapsAndModelsHaveASizeBound) {
    const std::string pack = base + "/base/pak001.pk4";
    // 129 MiB, or 135266304 bytes, is over the bound for compiled maps, navigation files and
    // models.
    const uint64_t size = (128u << 20) + (1u << 20);
    const std::vector<std::string> refused = {"maps/bomb.proc", "maps/bomb.cm", "maps/bomb.aas48",
                                              "models/bomb.lwo", "models/bomb.md5mesh"};
    std::vector<std::string> names = refused;
    names.push_back("video/bomb.roq");  // within the bound of other kinds
    ASSERT_TRUE(WriteZeroBombPk4(pack, names, size));
    Start();
    for (const std::string& name : refused) {
        services.common.Clear();
        // The member is refused although just the length is asked for, so the bound holds even
        // when no data would be read.
        EXPECT_EQ(fileSystemLocal.ReadFile(name.c_str(), nullptr, nullptr), -1) << name;
        ASSERT_EQ(services.common.warnings.size(), 1u) << name;
        EXPECT_EQ(services.common.warnings[0], "pk4 member " + pack + "/" + name + " is too large (" +
                                                   std::to_string(size) + "), not used");
    }
    services.common.Clear();
    EXPECT_EQ(fileSystemLocal.ReadFile("video/bomb.roq", nullptr, nullptr), static_cast<int>(size));
    EXPECT_TRUE(services.common.warnings.empty());
}

// An 8192 x 8192 picture of four bytes a pixel passes 256 MB by its header
// alone; its pack member is used.
TEST_F(FileSystemTest, PicturesOfTheLargestSizeReadFromPacks) {
    // 8192 * 8192 * 4 is 268435456, exactly 256 MiB. One MiB more stands in for the header and
    // still has to pass, and the total fits the int that ReadFile returns.
    const uint64_t size = (256u << 20) + (1u << 20);
    ASSERT_TRUE(WriteZeroBombPk4(base + "/base/pak001.pk4", {"textures/large.tga", "sound/long.wav"}, size));
    Start();
    for (const char* name : {"textures/large.tga", "sound/long.wav"}) {
        EXPECT_EQ(fileSystemLocal.ReadFile(name, nullptr, nullptr), static_cast<int>(size)) << name;
    }
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(FileSystemTest, WritesRemovesAndPackAdditionsStayBelowTheirRoot) {
    Start();
    // The file lies one level above the save root, so "../victim.txt" taken from there would reach
    // it.
    WriteText(root + "/victim.txt", "keep");
    // These try a parent step at the front and in the middle, a path from the root with either
    // slash, a drive letter and a double colon.
    const std::vector<const char*> unsafe = {"../victim.txt",      "/tmp/x.txt", "\\x.txt",
                                             "a/../../victim.txt", "c:/x.txt",   "a::b"};
    for (const char* path : unsafe) {
        services.common.Clear();
        EXPECT_EQ(fileSystemLocal.OpenFileWrite(path), nullptr) << path;
        EXPECT_EQ(fileSystemLocal.OpenFileAppend(path), nullptr) << path;
        fileSystemLocal.RemoveFile(path);
        EXPECT_EQ(fileSystemLocal.AddZipFile(path), 0) << path;
        EXPECT_FALSE(fileSystemLocal.RenameFile("x.txt", path, "fs_savepath")) << path;
        EXPECT_FALSE(fileSystemLocal.RemoveFileInFolder(path, "base")) << path;
        // The folder argument is held to the same rules as the file name.
        EXPECT_FALSE(fileSystemLocal.RemoveFileInFolder("victim.txt", path)) << path;
        // One warning for each of the seven calls above: two opens, a remove, a pack addition, a
        // rename and two removes in a folder.
        EXPECT_EQ(services.common.warnings.size(), 7u) << path;
    }
    EXPECT_EQ(ReadText(root + "/victim.txt"), "keep");
    EXPECT_EQ(fileSystemLocal.WriteFile("../victim.txt", "x", 1), -1);
    EXPECT_EQ(ReadText(root + "/victim.txt"), "keep");
    // CopyFile takes full paths. The target begins with the save root but leaves it again through
    // "..", and it has to be left untouched.
    fileSystemLocal.CopyFile((base + "/base/pak000.pk4").c_str(), (save + "/../victim.txt").c_str());
    EXPECT_EQ(ReadText(root + "/victim.txt"), "keep");
}

TEST_F(FileSystemTest, AppendedFilesGrowAfterTheirBytes) {
    Start();
    koFile* f = fileSystemLocal.OpenFileAppend("log.txt", false, "fs_savepath");
    ASSERT_NE(f, nullptr);
    f->Write("ab", 2);
    fileSystemLocal.CloseFile(f);
    // Opens the same file again, this time by its full path, which shows where the first call had
    // put it.
    f = fileSystemLocal.OpenExplicitFileAppend((save + "/tarnwick/log.txt").c_str());
    ASSERT_NE(f, nullptr);
    // A file opened for appending reports the bytes it already has, and each write then adds to
    // that length.
    EXPECT_EQ(f->Length(), 2);
    f->Write("cd", 2);
    EXPECT_EQ(f->Length(), 4);
    fileSystemLocal.CloseFile(f);
    EXPECT_EQ(ReadText(save + "/tarnwick/log.txt"), "abcd");
}

TEST_F(FileSystemTest, CopyFilesModeCopiesReadsIntoTheSavePath) {
    WriteText(cd + "/base/maps/fromcd.txt", "cd");
    WriteText(base + "/base/maps/frombase.txt", "base");
    Start();
    // Mode 0 copies nothing, 1 and 4 copy what came from the CD root, and 3 also copies what came
    // from the install root.
    const struct {
        const char* mode;
        bool cdCopied;
        bool baseCopied;
    } cases[] = {{"0", false, false}, {"1", true, false}, {"3", true, true}, {"4", true, false}};
    for (const auto& c : cases) {
        // Copies left by the mode before would look like copies made by this one.
        std::system(("rm -rf " + save + "/base/maps").c_str());
        Set("fs_copyfiles", c.mode);
        // The text is not used. The copy is a side effect of the read.
        ReadAll("maps/fromcd.txt");
        ReadAll("maps/frombase.txt");
        // The copy keeps the game folder of its source, base, rather than going to tarnwick.
        // ReadText gives an empty string when no copy was made.
        EXPECT_EQ(ReadText(save + "/base/maps/fromcd.txt"), c.cdCopied ? "cd" : "") << c.mode;
        EXPECT_EQ(ReadText(save + "/base/maps/frombase.txt"), c.baseCopied ? "base" : "") << c.mode;
    }
    // Asking for the length only never copies.
    std::system(("rm -rf " + save + "/base/maps").c_str());
    fileSystemLocal.ReadFile("maps/fromcd.txt", nullptr, nullptr);
    EXPECT_EQ(ReadText(save + "/base/maps/fromcd.txt"), "");
}

// A copy cut short by a full disk (here a limit on the size of any file this
// process writes) ends with the copy's fatal error and leaves the last copy
// whole, with no temporary file beside it.
TEST_F(FileSystemTest, ACopyCutShortKeepsTheLastOne) {
    Start();
    const std::string source = save + "/base/big.txt";
    const std::string folder = save + "/base/copies";
    const std::string target = folder + "/big.txt";
    // 8192 bytes against a limit of 1024 set below, so that the write breaks off part of the way.
    WriteText(source, std::string(8192, 'x'));
    WriteText(target, "the last one");
    // Opened before the limit is set. It serves the second form of CopyFile, which takes an open
    // file instead of a path.
    koFile* from = fileSystemLocal.OpenExplicitFileRead(source.c_str());
    ASSERT_NE(from, nullptr);
    services.common.Clear();

    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 1024;
    // By default the system ends a process that passes the file size limit with this signal.
    // Ignored, it leaves the write to fail with an error, which is what a full disk does.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The exception is dropped so that the limit and the signal handler are put back on every
    // path. The messages are compared afterwards from the record.
    try {
        fileSystemLocal.CopyFile(source.c_str(), target.c_str());
    } catch (const koTestFatalError&) {
    }
    try {
        fileSystemLocal.CopyFile(from, target.c_str());
    } catch (const koTestFatalError&) {
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
    fileSystemLocal.CloseFile(from);

    // The two forms of CopyFile have messages of their own, apart in their first letter, so this
    // also shows that both failed at the write and in this order.
    EXPECT_EQ(services.common.fatals,
              (std::vector<std::string>{"short write in koFileSystemLocal::CopyFile()\n",
                                        "Short write in koFileSystemLocal::CopyFile()\n"}));
    EXPECT_EQ(ReadText(target), "the last one");
    // The folder holds just the target, so neither failed copy left its temporary file behind.
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"big.txt"});
}

TEST_F(FileSystemTest, CaseInsensitiveRetriesFixOnlyTheFileName) {
    WriteText(base + "/base/maps/A.TGA", "image");
    WriteText(base + "/base/Upper/b.tga", "image");
    Start();
    // The first try with the name as given misses, and the retry finds the entry that differs in
    // case. The full path shows the real spelling.
    koFile* f = fileSystemLocal.OpenFileRead("maps/a.tga");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->GetFullPath()), base + "/base/maps/A.TGA");
    fileSystemLocal.CloseFile(f);
    // Here the folder differs in case, not the file name, and the retry does not look for other
    // spellings of folders.
    EXPECT_EQ(fileSystemLocal.OpenFileRead("upper/b.tga"), nullptr);
    // With the setting off there is no second look, so the file found above is now missed.
    Set("fs_caseSensitiveOS", "0");
    EXPECT_EQ(fileSystemLocal.OpenFileRead("maps/a.tga"), nullptr);
}

TEST_F(FileSystemTest, JournalRecordsAreCheckedAgainstTheBytesLeft) {
    Start();
    koFile_Memory record("journal");
    fileSystemLocal.WriteFileToJournal(&record, "abc", 3);
    // A record is the length as 4 bytes, lowest first, followed by the data: 3 and "abc" make 7
    // bytes.
    EXPECT_EQ(std::string(record.GetDataPtr(), 7), std::string("\x03\0\0\0abc", 7));
    // Turns the memory file round for reading, from its first byte.
    record.MakeReadOnly();
    void* buffer = nullptr;
    EXPECT_EQ(fileSystemLocal.ReadFileFromJournal(&record, &buffer), 3);
    EXPECT_STREQ(static_cast<char*>(buffer), "abc");
    fileSystemLocal.FreeFile(buffer);

    // The one record has been used up. The end of the journal is an ordinary result, -1 with a
    // null buffer, and not a fatal error.
    EXPECT_EQ(fileSystemLocal.ReadFileFromJournal(&record, &buffer), -1);
    EXPECT_EQ(buffer, nullptr);

    // The first length is 0x7fffffff with 3 bytes behind it, the second is -2. The literal is
    // split after \x7f because a hex escape takes in all hex digits that follow, and a, b and c
    // are such digits.
    for (const std::string& bad : {std::string("\xff\xff\xff\x7f"
                                               "abc",
                                               7),
                                   std::string("\xfe\xff\xff\xff", 4)}) {
        koFile_Memory lying("journal", bad.data(), static_cast<int>(bad.size()));
        EXPECT_THROW(fileSystemLocal.ReadFileFromJournal(&lying, &buffer), koTestFatalError);
        EXPECT_EQ(services.common.fatals.back(), "Read from journalDataFile failed");
    }
}

// ---- OS paths ----------------------------------------------------------------------------

TEST_F(FileSystemTest, OSPathsAreJoinedCutAndMadeRelativeAgain) {
    Start();
    // A slash or backslash at the end of the root is not doubled, and backslashes inside the name
    // become slashes.
    EXPECT_STREQ(fileSystemLocal.BuildOSPath("/games/", "base", "maps/a.map"), "/games/base/maps/a.map");
    EXPECT_STREQ(fileSystemLocal.BuildOSPath("/games\\", "base", "maps\\a.map"), "/games/base/maps/a.map");
    // An empty name leaves the folder with its slash, ready for a name to be added.
    EXPECT_STREQ(fileSystemLocal.BuildOSPath("/games", "base", ""), "/games/base/");
    // Names that are too long are cut: 1023 characters and the terminator fill 1024 bytes.
    EXPECT_EQ(strlen(fileSystemLocal.BuildOSPath("/r", "base", std::string(2000, 'x').c_str())), 1023u);

    services.common.Clear();
    // The folders are put in lower case while the file name keeps its capital. The warning names
    // the folder as it was given.
    EXPECT_STREQ(fileSystemLocal.BuildOSPath("/r", "base", "Textures/Walls/A.tga"),
                 "/r/base/textures/walls/A.tga");
    EXPECT_EQ(
        services.common.warnings,
        std::vector<std::string>{"Non-portable: path contains uppercase characters: base/Textures/Walls"});
    Set("fs_caseSensitiveOS", "0");
    Set("developer", "1");
    // With the setting off the folder keeps its capital. There is still a second warning, with
    // developer on.
    EXPECT_STREQ(fileSystemLocal.BuildOSPath("/r", "base", "Textures/a.tga"), "/r/base/Textures/a.tga");
    EXPECT_EQ(services.common.warnings.size(), 2u);

    // The game folder has to be a whole part of the path with a separator before it, so "base/..."
    // at the very start and "basement" both give an empty string. The separators of the result
    // stay as they were given.
    struct Case {
        const char* os;
        const char* relative;
    } cases[] = {
        {"/home/u/games/base/maps/a.map", "maps/a.map"},
        {"base/maps/a.map", ""},
        {"/home/u/basement/maps/a.map", ""},
        {"/home/u/tarnwick/maps/b.map", "maps/b.map"},
        {"c:\\games\\base\\maps\\a.map", "maps\\a.map"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(fileSystemLocal.OSPathToRelativePath(c.os), c.relative) << c.os;
    }

    // Makes the folders of the path but not its last part, which is taken for a file name.
    fileSystemLocal.CreateOSPath((root + "/a/b/c.txt").c_str());
    struct stat st;
    EXPECT_EQ(stat((root + "/a/b").c_str(), &st), 0);
    EXPECT_NE(stat((root + "/a/b/c.txt").c_str(), &st), 0);
    // A path with ".." in it is refused as a whole, so not even the folder before the dots is
    // made.
    fileSystemLocal.CreateOSPath((root + "/d/../e/f.txt").c_str());
    EXPECT_NE(stat((root + "/d").c_str(), &st), 0);

    // A cvar that does not exist gives no root, and the path then falls back to the save path.
    EXPECT_EQ(std::string(fileSystemLocal.RelativePathToOSPath("x.txt", "no_such_cvar")),
              save + "/tarnwick/x.txt");
}

TEST_F(FileSystemTest, FilenameCompareFoldsLettersAndSeparators) {
    // The result follows strcmp and not a yes or no: false means that the names are equal.
    EXPECT_FALSE(fileSystemLocal.FilenameCompare("Maps\\A.map", "maps/a.MAP"));
    // A colon counts as a separator too, so it equals a slash.
    EXPECT_FALSE(fileSystemLocal.FilenameCompare("a:b", "a/b"));
    EXPECT_TRUE(fileSystemLocal.FilenameCompare("a", "ab"));
    EXPECT_TRUE(fileSystemLocal.FilenameCompare("a.map", "a.mao"));
}

// ---- listing ----------------------------------------------------------------------------------

TEST_F(FileSystemTest, DirAndDirTreeMergeFoldersAndPacks) {
    WriteText(base + "/base/guis/a.gui", "a");
    WriteText(base + "/base/guis/sub/b.gui", "b");
    // The folder guisx begins with the same letters as guis. Its files must not turn up in a
    // listing of guis, neither from disk nor from the pack.
    WriteText(base + "/base/guisx/x.gui", "x");
    WritePk4(base + "/base/pak001.pk4", {{"guis/c.gui", "c"},
                                         {"guis/a.gui", "a again"},
                                         {"guis/sub2/", ""},
                                         {"guis/sub2/d.gui", "d"},
                                         {"guis/e.txt", "e"},
                                         {"guisx/y.gui", "y"}});
    Start();

    // a.gui is both loose and packed but is listed once. The slash at the end of the argument does
    // not appear twice in the heading, and files in subfolders are left out.
    koFileSystemLocal::Dir_f(Args({"dir", "guis/", ".gui"}));
    EXPECT_EQ(Printed(), "Listing of guis/*.gui\n---------------\na.gui\nc.gui\n2 files\n");
    // The tree lists the files of the subfolders before those of the folder itself, with their
    // paths. sub exists on disk alone and sub2 in the pack alone.
    koFileSystemLocal::DirTree_f(Args({"dirtree", "guis", ".gui"}));
    EXPECT_EQ(Printed(),
              "Listing of guis/*.gui /s\n---------------\nguis/sub/b.gui\nguis/sub2/d.gui\nguis/a.gui\nguis/"
              "c.gui\n4 files\n");
    koFileSystemLocal::Dir_f(Args({"dir", "guis/sub2"}));
    EXPECT_EQ(Printed(), "Listing of guis/sub2/*\n---------------\nd.gui\n1 files\n");
    koFileSystemLocal::Dir_f(Args({"dir"}));
    EXPECT_EQ(Printed(), "usage: dir <directory> [extension]\n");
    koFileSystemLocal::DirTree_f(Args({"dirtree", "a", "b", "c"}));
    EXPECT_EQ(Printed(), "usage: dirtree <directory> [extension]\n");
    // Without the dot there is a warning, but the ending is still used and finds e.txt.
    koFileSystemLocal::Dir_f(Args({"dir", "guis", "txt"}));
    // Checked before Printed is called, since that clears the warnings as well.
    EXPECT_EQ(services.common.warnings.back(), "extension should have a leading dot");
    EXPECT_EQ(
        Printed(),
        "^3WARNING: ^1extension should have a leading dot\nListing of guis/*txt\n---------------\ne.txt\n1 "
        "files\n");

    // The bar separates several extensions. Both flags are set, and the result is in order of name
    // and carries the folder in front.
    koFileList* list = fileSystemLocal.ListFiles("guis", ".txt|.gui", true, true);
    ASSERT_EQ(list->GetNumFiles(), 3);
    EXPECT_STREQ(list->GetFile(0), "guis/a.gui");
    EXPECT_STREQ(list->GetFile(1), "guis/c.gui");
    EXPECT_STREQ(list->GetFile(2), "guis/e.txt");
    fileSystemLocal.FreeFileList(list);
    // A slash as the extension asks for subfolders instead of files.
    list = fileSystemLocal.ListFiles("guis", "/", true);
    ASSERT_EQ(list->GetNumFiles(), 2);
    EXPECT_STREQ(list->GetFile(0), "sub");
    EXPECT_STREQ(list->GetFile(1), "sub2");
    fileSystemLocal.FreeFileList(list);
    // Freeing no list at all is allowed.
    fileSystemLocal.FreeFileList(nullptr);
}

TEST_F(FileSystemTest, DirectoryCacheKeepsTheLastSixListings) {
    for (int i = 0; i < 7; i++) {
        WriteText(base + "/base/f" + std::to_string(i) + "/old.txt", "");
    }
    Start();
    // The number of .txt files found tells whether the folder was read again or the listing came
    // from the cache.
    auto count = [&](const std::string& folder) {
        koFileList* list = fileSystemLocal.ListFiles(folder.c_str(), ".txt");
        int n = list->GetNumFiles();
        fileSystemLocal.FreeFileList(list);
        return n;
    };
    EXPECT_EQ(count("f0"), 1);
    WriteText(base + "/base/f0/new.txt", "");
    EXPECT_EQ(count("f0"), 1);  // served from the cache
    // Together with f0 these five listings fill the six slots.
    for (int i = 1; i < 6; i++) {
        count("f" + std::to_string(i));
    }
    EXPECT_EQ(fileSystemLocal.DirCacheUsed(), 6);
    EXPECT_EQ(count("f0"), 1);  // still cached
    count("f6");                // takes the slot of the oldest listing, f0's
    // Now that its slot is gone, f0 is read from disk again, and new.txt is counted.
    EXPECT_EQ(count("f0"), 2);

    WriteText(base + "/base/f0/third.txt", "");
    EXPECT_EQ(count("f0"), 2);
    // Opening any file for writing empties the cache, even one in another folder. That is why
    // third.txt is seen in the next count.
    koFile* f = fileSystemLocal.OpenFileWrite("elsewhere.txt");
    fileSystemLocal.CloseFile(f);
    EXPECT_EQ(count("f0"), 3);

    // With this setting off the cache is not used, so the new file is found at once.
    Set("fs_caseSensitiveOS", "0");
    WriteText(base + "/base/f0/fourth.txt", "");
    EXPECT_EQ(count("f0"), 4);
}

// ---- pure lists ------------------------------------------------------------------------------

TEST_F(FileSystemTest, PacksAreClassifiedForPurityByWhatTheyHold) {
    // A pack with nothing but interface and language files never goes on the list. The next two
    // hold the same kind of file and differ by name: pak_defs is required, while mymod counts only
    // once something was read from it.
    WritePk4(base + "/base/zz_gui.pk4", {{"guis/", ""}, {"guis/menu.gui", "g"}, {"strings/a.lang", "l"}});
    WritePk4(base + "/base/pak_defs.pk4", {{"def/a.def", "d"}});
    WritePk4(base + "/base/mymod.pk4", {{"def/b.def", "d"}});
    Start();
    auto pack = [&](const char* name) {
        for (const searchEntry_t* sp = fileSystemLocal.GetSearchPaths(); sp != nullptr; sp = sp->next) {
            if (sp->pack != nullptr && strstr(sp->pack->fileName.c_str(), name) != nullptr) {
                return sp->pack;
            }
        }
        // All returns of a lambda have to agree in type, so the null pointer is given the type of
        // sp->pack.
        return static_cast<pack_t*>(nullptr);
    };
    EXPECT_EQ(fileSystemLocal.GetPackStatus(pack("zz_gui.pk4")), PURE_NEVER);
    EXPECT_EQ(fileSystemLocal.GetPackStatus(pack("pak_defs.pk4")), PURE_ALWAYS);
    EXPECT_EQ(fileSystemLocal.GetPackStatus(pack("mymod.pk4")), PURE_NEUTRAL);

    int list[MAX_PURE_PAKS];
    // Builds the server's list from the packs loaded. It is read back with a 0 at its end.
    fileSystemLocal.UpdatePureServerChecksums();
    fileSystemLocal.GetPureServerChecksums(list, -1, nullptr);
    EXPECT_EQ(list[0], pack("pak_defs.pk4")->checksum);
    EXPECT_EQ(list[1], 0);  // pak000.pk4 holds only default.cfg, which never counts

    // While the list is in force the mod pack cannot serve; without it, reading
    // from it puts it on the next list.
    EXPECT_EQ(fileSystemLocal.OpenFileRead("def/b.def"), nullptr);
    // The list has to be lifted first, or the touch below could not reach the mod pack.
    fileSystemLocal.ClearPureChecksums();
    koFileSystemLocal::TouchFile_f(Args({"touchFile", "def/b.def"}));
    EXPECT_TRUE(pack("mymod.pk4")->referenced);
    // The list is worked out anew. The mod pack is referenced now and joins behind the pack that
    // is required.
    fileSystemLocal.UpdatePureServerChecksums();
    fileSystemLocal.GetPureServerChecksums(list, -1, nullptr);
    EXPECT_EQ(list[0], pack("pak_defs.pk4")->checksum);
    EXPECT_EQ(list[1], pack("mymod.pk4")->checksum);
    EXPECT_EQ(list[2], 0);

    // With the list in force, folders serve only harmless kinds of file.
    WriteText(base + "/base/def/loose.def", "x");
    WriteText(base + "/base/autoexec.cfg", "x");
    EXPECT_EQ(fileSystemLocal.OpenFileRead("def/loose.def"), nullptr);
    fileSystemLocal.CloseFile(fileSystemLocal.OpenFileRead("autoexec.cfg"));

    // The ending is compared as written: X.CFG is not served, while a.scriptcfg is because its
    // last letters are cfg.
    const struct {
        const char* path;
        bool allowed;
    } fromDir[] = {{"autoexec.cfg", true},
                   {"savegames/quick.save", true},
                   {"screenshots/shot00001.tga", true},
                   {"maps/game/a.map", false},
                   {"guis/assets/splash/addon/x.jpg", false},
                   {"X.CFG", false},
                   {"game.so", true},
                   {"a.scriptcfg", true}};
    for (const auto& c : fromDir) {
        EXPECT_EQ(fileSystemLocal.FileAllowedFromDir(c.path), c.allowed) << c.path;
    }
}

TEST_F(FileSystemTest, TouchFileListReadsItsNamesThroughThePreprocessor) {
    WritePk4(base + "/base/mymod.pk4", {{"def/b.def", "d"}, {"def/c.def", "d"}});
    // The name B stands for def/b.def through the macro, and the comment line must not be taken
    // for a name.
    WriteText(base + "/base/touch.txt", "#define B \"def/b.def\"\nB\n// a comment\n\"def/c.def\"\n");
    Start();
    const pack_t* mod = nullptr;
    for (const searchEntry_t* sp = fileSystemLocal.GetSearchPaths(); sp != nullptr; sp = sp->next) {
        if (sp->pack != nullptr && strstr(sp->pack->fileName.c_str(), "mymod.pk4") != nullptr) {
            mod = sp->pack;
        }
    }
    ASSERT_NE(mod, nullptr);
    Printed();
    koFileSystemLocal::TouchFileList_f(Args({"touchFileList", "touch.txt"}));
    // Each name is printed as it is touched, in the order of the file.
    EXPECT_EQ(Printed(), "def/b.def\ndef/c.def\n");
    EXPECT_TRUE(mod->referenced);

    koFileSystemLocal::TouchFileList_f(Args({"touchFileList"}));
    EXPECT_EQ(Printed(), "Usage: touchFileList <filename>\n");
}

TEST_F(FileSystemTest, AServersPureListIsMetMissedOrRefused) {
    WritePk4(base + "/base/pak_a.pk4", {{"def/a.def", "a"}});
    WritePk4(base + "/base/pak_game.pk4", {{"binary.conf", "0 2"}, {"game.so", "code"}, {"def/g.def", "g"}});
    Start();
    int local[MAX_PURE_PAKS];
    fileSystemLocal.UpdatePureServerChecksums();
    fileSystemLocal.GetPureServerChecksums(local, -1, nullptr);
    // A list with a 0 at its head would be empty, and the calls below would then prove nothing.
    ASSERT_NE(local[0], 0);
    const int gamePak =
        ExpectedPackChecksum({{"binary.conf", "0 2"}, {"game.so", "code"}, {"def/g.def", "g"}});
    // The 8 extra places lie behind what the call may fill and are used below to see that it stops
    // in time.
    int missing[MAX_PURE_PAKS + 8];
    int missingGame = -1;

    // All packs are at hand, but the game code pack is not yet the one asked for, so a restart is
    // due. The same call again finds it in place and gives PURE_OK.
    EXPECT_EQ(fileSystemLocal.SetPureServerChecksums(local, gamePak, missing, &missingGame), PURE_RESTART);
    EXPECT_EQ(fileSystemLocal.GameCodePackChecksum(), gamePak);
    EXPECT_EQ(fileSystemLocal.SetPureServerChecksums(local, gamePak, missing, &missingGame), PURE_OK);
    EXPECT_EQ(missing[0], 0);

    // The same unknown checksum stands here twice. The answer has to name it once.
    const int unknown[] = {0x1234, 0x1234, 0};
    EXPECT_EQ(fileSystemLocal.SetPureServerChecksums(unknown, gamePak, missing, &missingGame), PURE_MISSING);
    EXPECT_EQ(missing[0], 0x1234);
    EXPECT_EQ(missing[1], 0);
    // With 0 for the game code pack the result is PURE_NODLL, whatever else is missing.
    EXPECT_EQ(fileSystemLocal.SetPureServerChecksums(unknown, 0, missing, &missingGame), PURE_NODLL);

    // A list longer than its array is read no further than the array.
    std::vector<int> flood(300);
    // None of these values is 0, so the list has no end mark and the bound of the array has to
    // stop the reading.
    for (int i = 0; i < 300; i++) {
        flood[i] = 0x10000 + i;
    }
    for (int& slot : missing) {
        // A mark that the call would not write itself, so an untouched place can be recognized.
        slot = -7;
    }
    fileSystemLocal.ClearPureChecksums();
    EXPECT_EQ(fileSystemLocal.SetPureServerChecksums(flood.data(), gamePak, missing, &missingGame),
              PURE_MISSING);
    // The answer holds at most MAX_PURE_PAKS - 1 checksums and then the 0. The place after that
    // still has its mark, so nothing was written past the end.
    EXPECT_EQ(missing[MAX_PURE_PAKS - 2], 0x10000 + MAX_PURE_PAKS - 2);
    EXPECT_EQ(missing[MAX_PURE_PAKS - 1], 0);
    EXPECT_EQ(missing[MAX_PURE_PAKS], -7);
    int out[MAX_PURE_PAKS];
    fileSystemLocal.GetPureServerChecksums(out, -1, nullptr);

    // A list that begins with its end mark names no pack, which lifts the restriction and leaves
    // no server packs.
    const int none[] = {0};
    EXPECT_EQ(fileSystemLocal.SetPureServerChecksums(none, gamePak, missing, &missingGame), PURE_OK);
    EXPECT_EQ(fileSystemLocal.NumServerPaks(), 0);
    EXPECT_TRUE(fileSystemLocal.UpdateGamePakChecksums());
    // binary.conf names the numbers 0 and 2, and each sets its own bit: 1 + 4 = 5.
    EXPECT_EQ(fileSystemLocal.GetOSMask(), 5);
}

TEST_F(FileSystemTest, DownloadedAndNamedPacksAreNotOffered) {
    WritePk4(base + "/base/mod_x.pk4", {{"def/x.def", "x"}});
    Start();
    const int modChecksum = ExpectedPackChecksum({{"def/x.def", "x"}});
    char path[1024];
    // For a pack that may be offered the result is the size of its file, and path receives its
    // place below the root. 0 means no.
    EXPECT_EQ(fileSystemLocal.ValidateDownloadPakForChecksum(modChecksum, path, false),
              static_cast<int>(ReadText(base + "/base/mod_x.pk4").size()));
    EXPECT_STREQ(path, "base/mod_x.pk4");
    const int pak000 = ExpectedPackChecksum({{"default.cfg", "// defaults\n"}});
    // pak000.pk4 is loaded as well but has one of the official names, and such packs are not
    // handed out.
    EXPECT_EQ(fileSystemLocal.ValidateDownloadPakForChecksum(pak000, path, false), 0);
    // The pack offered above is turned down when the last argument is true.
    EXPECT_EQ(fileSystemLocal.ValidateDownloadPakForChecksum(modChecksum, path, true), 0);
}

// ---- addons ----------------------------------------------------------------------------------

TEST_F(FileSystemTest, AddonDescriptionsParseOrAreRefused) {
    Start();
    // A row gives the text, whether it parses, how many dependencies and maps come out of it, and
    // the warning. The first one writes the same checksum with and without 0x and in mixed case,
    // and both forms have to be read as 0x1a2b.
    struct Case {
        const char* text;
        bool parses;
        int depends;
        int maps;
        const char* warning;  // the end of the lexer's warning, when one is due
    } cases[] = {
        {"addonDef { \"0x1A2b\" \"1a2B\" } mapDef maps/a { \"name\" \"A\" \"name\" \"B\" }", true, 2, 1,
         "'name' already defined"},
        {"addonDef { \"0x10\" ", false, 0, 0, nullptr},
        {"nothing here", false, 0, 0, "ParseAddonDef: no addonDef"},
        {"addonDef { zz }", false, 0, 0, "Expected quoted string, but found 'zz'"},
        {"addonDef { \"xyz\" }", false, 0, 0, "Could not parse checksum 'xyz'"},
        {"addonDef { } mapDef maps/a { \"k\" ", false, 0, 0, "Unexpected end of file"},
        {"addonDef { } junk mapDef maps/a { } mapDef maps/b { }", true, 0, 2, nullptr},
    };
    for (const Case& c : cases) {
        services.common.Clear();
        addonInfo_t* info = fileSystemLocal.ParseAddonDef(c.text, static_cast<int>(strlen(c.text)));
        ASSERT_EQ(info != nullptr, c.parses) << c.text;
        if (c.warning != nullptr) {
            ASSERT_EQ(services.common.warnings.size(), 1u) << c.text;
            const std::string& w = services.common.warnings[0];
            // The first 21 characters end just before the line number is spelled out, so the check
            // holds for any line.
            EXPECT_EQ(w.substr(0, 21), "file <addon.conf>, li") << w;
            EXPECT_EQ(w.substr(w.size() - strlen(c.warning)), c.warning) << w;
        } else {
            // Having no warning does not mean that the text was accepted: the second row breaks
            // off inside addonDef and fails without one.
            EXPECT_TRUE(services.common.warnings.empty()) << c.text;
        }
        if (info == nullptr) {
            continue;
        }
        EXPECT_EQ(info->depends.Num(), c.depends);
        EXPECT_EQ(info->mapDecls.Num(), c.maps);
        // Only the first row has two dependencies. Its map gives "name" twice and the later value
        // stays, and the parser adds "path" from the name of the map.
        if (c.depends == 2) {
            EXPECT_EQ(info->depends[0], 0x1a2b);
            EXPECT_EQ(info->depends[1], 0x1a2b);
            EXPECT_STREQ(info->mapDecls[0]->GetText("name"), "B");
            EXPECT_STREQ(info->mapDecls[0]->GetText("path"), "maps/a");
        }
        // The list holds pointers, so its maps are deleted first and the info after them.
        info->mapDecls.DeleteContents(true);
        delete info;
    }
}

TEST_F(FileSystemTest, AddonsJoinTheSearchPathWhenScheduledWithTheirDependencies) {
    // Written in capitals, the description file is still recognized as one.
    const std::vector<koTestMember> b = {{"ADDON.CONF", "addonDef { }"}, {"b.txt", "b"}};
    // Needed before the other pack is written, as that one names this checksum as its dependency.
    const int bChecksum = ExpectedPackChecksum(b);
    char conf[128];
    snprintf(conf, sizeof(conf), "addonDef { \"%x\" } mapDef maps/addon { \"title\" \"Addon\" }",
             static_cast<unsigned int>(bChecksum));
    WritePk4(base + "/base/addon_b.pk4", b);
    WritePk4(base + "/base/addon_a.pk4", {{"addon.conf", conf}, {"a.txt", "a"}});
    Start();
    EXPECT_NE(startupText.find("addon_a.pk4 with checksum"), std::string::npos);
    EXPECT_NE(startupText.find("is on addon list\n"), std::string::npos);
    ASSERT_NE(fileSystemLocal.GetAddonPaks(), nullptr);
    // The pack is loaded and known as an addon, but its files are not served yet.
    EXPECT_EQ(ReadAll("a.txt"), "<missing>");

    // Maps of addons are counted before the packs are searched, so they can be offered to a
    // player.
    EXPECT_EQ(fileSystemLocal.GetNumMaps(), 1);
    const koDict* map = fileSystemLocal.GetMapDecl(0);
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(map->GetText("path"), "maps/addon");
    EXPECT_STREQ(map->GetText("title"), "Addon");
    EXPECT_EQ(fileSystemLocal.GetMapDecl(1), nullptr);

    // The file is in an addon only. The second argument schedules that pack for the next restart.
    EXPECT_EQ(fileSystemLocal.FindFile("a.txt", true), FIND_FILE_ADDON);
    EXPECT_EQ(fileSystemLocal.FindFile("default.cfg"), FIND_FILE_PRESENT);
    EXPECT_EQ(fileSystemLocal.FindFile("nope.txt"), FIND_FILE_ABSENT);
    fileSystemLocal.Restart();
    const std::string restarted = Printed();
    // One pack was asked for. The other comes in because the first depends on it, and it is
    // announced with a message of its own.
    EXPECT_NE(restarted.find("restarting filesystem with 1 addon pak file(s) to include\n"),
              std::string::npos);
    EXPECT_NE(restarted.find("addon_a.pk4 with checksum"), std::string::npos);
    EXPECT_NE(restarted.find("addon_b.pk4 " + Hex(bChecksum) + ", will be searched\n"), std::string::npos);
    // Both addons have moved to the search path, so nothing is left on this list.
    EXPECT_EQ(fileSystemLocal.GetAddonPaks(), nullptr);
    EXPECT_EQ(ReadAll("a.txt"), "a");
    EXPECT_EQ(ReadAll("b.txt"), "b");
    EXPECT_EQ(fileSystemLocal.FindFile("a.txt"), FIND_FILE_PRESENT);

    fileSystemLocal.Shutdown(false);
    // Puts the addons on the search path from the start, without any being scheduled.
    Set("fs_searchAddons", "1");
    Start();
    EXPECT_EQ(fileSystemLocal.GetAddonPaks(), nullptr);
}

// ---- mods, maps and game code ------------------------------------------------------------------

TEST_F(FileSystemTest, ModsAreLowerCaseFoldersWithPacks) {
    WritePk4(base + "/mymod/m.pk4", {{"x", "x"}});
    WriteText(base + "/mymod/description.txt", "My mod\nsecond line\n");
    // The same mod in two roots has to be listed once.
    WritePk4(save + "/mymod/m.pk4", {{"x", "x"}});
    WritePk4(base + "/Upper/m.pk4", {{"x", "x"}});
    // A lower-case folder with a pack like the others, yet it is not listed.
    WritePk4(base + "/pb/m.pk4", {{"x", "x"}});
    WriteText(base + "/nopacks/readme.txt", "");
    WritePk4(save + "/other/o.pk4", {{"x", "x"}});
    Start();
    koModList* mods = fileSystemLocal.ListMods();
    // The game itself comes first with an empty name, then mymod and other. Upper drops out for
    // its capital and nopacks for having no pack.
    ASSERT_EQ(mods->GetNumMods(), 3);
    EXPECT_STREQ(mods->GetMod(0), "");
    EXPECT_STREQ(mods->GetDescription(0), "Tarnwick");
    EXPECT_STREQ(mods->GetMod(1), "mymod");
    // The description is the first line of description.txt with its newline. A mod without that
    // file is described by its folder name.
    EXPECT_STREQ(mods->GetDescription(1), "My mod\n");
    EXPECT_STREQ(mods->GetMod(2), "other");
    EXPECT_STREQ(mods->GetDescription(2), "other");
    fileSystemLocal.FreeModList(mods);
}

TEST_F(FileSystemTest, MapScreenshotsFallBackThroughTheirPlaces) {
    // One picture is loose on the search path, one is in an addon that is not searched, and the
    // third map has none.
    WriteText(base + "/base/gfx/guis/loadscreens/two.tga", "2");
    WritePk4(base + "/base/addon_shots.pk4",
             {{"addon.conf", "addonDef { }"}, {"gfx/guis/loadscreens/three.tga", "three"}});
    Start();
    char buf[256];
    // The picture is looked up by the last part of the map's name, without its folders and its
    // ending.
    fileSystemLocal.FindMapScreenshot("maps/game/two.map", buf, sizeof(buf));
    EXPECT_STREQ(buf, "gfx/guis/loadscreens/two.tga");
    fileSystemLocal.FindMapScreenshot("maps/three.map", buf, sizeof(buf));
    // The picture is copied out of the addon under the save path, where an ordinary read can find
    // it, and buf receives the name of that copy.
    EXPECT_STREQ(buf, "guis/assets/splash/addon/three.tga");
    EXPECT_EQ(ReadText(save + "/tarnwick/guis/assets/splash/addon/three.tga"), "three");
    // When every place fails, buf receives the name of the generic picture.
    fileSystemLocal.FindMapScreenshot("maps/four.map", buf, sizeof(buf));
    EXPECT_STREQ(buf, "gfx/guis/loadscreens/generic.tga");
}

TEST_F(FileSystemTest, GameCodeIsExtractedOnlyFromPacksOfTheInstall) {
    const std::vector<koTestMember> gamePack = {{"binary.conf", "2"}, {"game.so", "module bytes"}};
    WritePk4(base + "/base/game01.pk4", gamePack);
    WritePk4(base + "/base/plain.pk4", {{"other.so", "plain"}});
    Start();
    char path[1024];
    // The module cannot be loaded from inside a pack, so it is written to the save path and path
    // receives the full name of that file.
    fileSystemLocal.FindDLL("game", path, true);
    EXPECT_EQ(std::string(path), save + "/tarnwick/game.so");
    EXPECT_EQ(ReadText(path), "module bytes");
    // With the last argument true, the checksum of the pack that held the module is kept.
    EXPECT_EQ(fileSystemLocal.GameCodePackChecksum(), ExpectedPackChecksum(gamePack));
    EXPECT_NE(Printed().find("found DLL in pak file: " + base + "/base/game01.pk4/game.so\n"),
              std::string::npos);

    // Without binary.conf a pack is not a source of game code.
    fileSystemLocal.FindDLL("other", path, true);
    EXPECT_STREQ(path, "");
    // An unsuccessful search with that argument also sets the checksum back to 0, so the pack of
    // the last success is not remembered.
    EXPECT_EQ(fileSystemLocal.GameCodePackChecksum(), 0);

    // A pack that came from a server never is either.
    WritePk4(save + "/down.pk4", {{"binary.conf", "2"}, {"evil.so", "evil"}});
    // The pack has everything a source of game code needs, but it was added while running and lies
    // under the save path.
    fileSystemLocal.AddZipFile("down.pk4");
    fileSystemLocal.FindDLL("evil", path, false);
    EXPECT_STREQ(path, "");
    fileSystemLocal.Shutdown(false);
    // This time it lies in the save path's base folder and is loaded by an ordinary start. Its
    // place still rules it out as a source of game code.
    WritePk4(save + "/base/down2.pk4", {{"binary.conf", "2"}, {"evil.so", "evil"}});
    Start();
    fileSystemLocal.FindDLL("evil", path, false);
    EXPECT_STREQ(path, "");
}

}  // namespace
