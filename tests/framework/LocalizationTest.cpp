/*
 * Exercises the commands that move readable text out of GUI scripts and map entities into a
 * language table, leaving a "#str_" identifier in its place. Input comes from the test data folder
 * or from the in-memory file table, and what the commands write lands in that table, where the
 * tests inspect it. The number in com_product_lang_ext picks the table file, such as
 * english001.lang. Map values pass through a filter made of map_localize.cfg, the built-in
 * gui_parm handling and an exclude list before they are counted or replaced.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/CommonLocal.h"
#include "framework/Localization.h"
#include "library/CmdArgs.h"
#include "library/Dict.h"
#include "library/LangDict.h"
#include "library/Lib.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

// Defined with the code under test; the fixture registers it with the real cvar system after that
// has started.
extern koCVar com_product_lang_ext;

namespace {
// Filled by Select, which ignores its user pointer and so needs a place at file level. It has to
// be emptied before every selection that is compared.
std::vector<std::string> selected;
// Appends "key=value", so comparing the list checks the order of selection as well as its content.
void Select(const char* key, const char* value, void*) {
    selected.push_back(std::string(key) + "=" + value);
}

koDict Entity(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    koDict d;
    for (const auto& p : pairs) {
        d.Set(p.first, p.second);
    }
    return d;
}
}  // namespace

class LocalizationTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    void SetUp() override {
        realCVars.Start();
        localCVarSystem.Register(&com_product_lang_ext);
        // Files that a test has not placed in services.files.files are read from here. Written
        // files go to the table instead, so the data on disk stays the same for every test.
        services.files.diskRoot = TW_TEST_DATA_DIR "/framework";
        services.common.Clear();
        selected.clear();
    }
    void TearDown() override { realCVars.Stop(); }
    // Calls the command function directly, without the command buffer. The line still begins with
    // the command's name, since that is argument 0.
    void Run(void (*command)(const koCmdArgs&), const char* line) { command(koCmdArgs(line, false)); }
};

TEST_F(LocalizationTest, LocalizeGuisRewritesTextKeysAndWritesTheTable) {
    Run(Com_LocalizeGuis_f, "localizeGuis guis/localize.gui");
    // "Hello" appears under both text and TEXT and gets one shared identifier. Left alone are
    // numbers, existing identifiers, values starting with "$" or "gui::", and keys such as comment
    // and name; spacing, comments and the escaped tab survive.
    EXPECT_EQ(services.files.files["guis/localize.gui"],
              "windowDef Desktop\n{\n\trect\t0, 0, 640, 480\n\ttext\t\"#str_100000\"\n"
              "\tdesktop::text \"#str_100001\" // keeps comments\n\tchoices \"#str_100002\"\n"
              "\tcomment \"a\\tb\"\n\tTEXT \"#str_100000\"\n\ttext \"100\"\n\ttext \"#str_000007\"\n"
              "\ttext \"$x\"\n\ttext \"gui::start\"\n\tname \"line\nbreak\"\n}");
    // One entry for each different text, numbered from 100000 in the order of first use.
    // "Easy;Hard" stays a single entry, not one for each choice.
    EXPECT_EQ(services.files.files["strings/english001.lang"],
              "// string table\n// english\n//\n\n{\n\t\"#str_100000\"\t\"Hello\"\n"
              "\t\"#str_100001\"\t\"Press Fire\"\n\t\"#str_100002\"\t\"Easy;Hard\"\n\n}\n");
    EXPECT_NE(services.common.printed.find("Processing guis/localize.gui\n"), std::string::npos);
}

TEST_F(LocalizationTest, AnExistingTableKeepsItsIdentifiers) {
    // "Press Fire" is already in the table and keeps 200005. "Hello" comes earlier in the GUI but
    // is new, so it gets the number after the highest one present, 200006.
    services.files.files["strings/english002.lang"] = "{\n\t\"#str_200005\"\t\"Press Fire\"\n}\n";
    localCVarSystem.SetCVarInteger("com_product_lang_ext", 2);
    Run(Com_LocalizeGuis_f, "localizeGuis guis/localize.gui");
    const std::string& gui = services.files.files["guis/localize.gui"];
    EXPECT_NE(gui.find("desktop::text \"#str_200005\""), std::string::npos);
    EXPECT_NE(gui.find("\ttext\t\"#str_200006\""), std::string::npos);
}

TEST_F(LocalizationTest, CommandsCheckTheirArgumentsAndOutputNames) {
    Run(Com_LocalizeGuis_f, "localizeGuis");
    Run(Com_LocalizeMaps_f, "localizeMaps");
    Run(Com_LocalizeMaps_f, "localizeMaps everything");
    EXPECT_EQ(services.common.printed,
              "Usage: localizeGuis <all | gui>\nUsage: localizeMaps <count | dictupdate | all> <map>\n"
              "Invalid Command\nUsage: localizeMaps <count | dictupdate | all>\n");
    // A command stopped by its argument check writes neither a table nor a GUI.
    EXPECT_TRUE(services.files.files.empty());

    // A name that leads out of the game folder is not rewritten: the text is unchanged and a
    // single warning is given.
    services.files.files["../outside.gui"] = "text \"Hello\"";
    koLangDict table;
    commonLocal.LocalizeGui("../outside.gui", table);
    EXPECT_EQ(services.files.files["../outside.gui"], "text \"Hello\"");
    EXPECT_EQ(services.common.warnings.size(), 1u);
}

TEST_F(LocalizationTest, GuiParmValueTests) {
    koList<koStr> exclude;
    // A quoted value is one entry even with a space in it, so the file holds two values and not
    // three.
    services.files.files["guiparm_exclude.cfg"] = "\"Press Fire\" other_value";
    LoadGuiParmExcludeList(exclude);
    ASSERT_EQ(exclude.Num(), 2);
    EXPECT_STREQ(exclude[1].c_str(), "other_value");

    koList<koStr> none;
    // Numbers, GUI names, paths and values with "#str_" anywhere in them are not text to
    // translate. The exclude list matches case exactly: with it "Press Fire" is refused, yet
    // "press fire" passes.
    struct {
        const char* value;
        bool withList, expected;
    } cases[] = {
        {"10", false, false},         {"-1.5", false, false},     {"gui::start", false, false},
        {"textures/x", false, false}, {"a #str_1", false, false}, {"Press Fire", false, true},
        {"Press Fire", true, false},  {"press fire", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TestGuiParm("gui_parm1", c.value, c.withList ? exclude : none), c.expected) << c.value;
    }
    koStr plain("Hello"), done("x#str_1");
    EXPECT_TRUE(TestMapVal(plain));
    EXPECT_FALSE(TestMapVal(done));
}

TEST_F(LocalizationTest, MapValueSelection) {
    // Each block gives a class name and the keys to translate for it; the "all" block applies to
    // entities of every class.
    services.files.files["map_localize.cfg"] =
        "info_location { location name }\n"
        "trigger { name }\n"
        "trigger { message }\n"  // a later block replaces the earlier one
        "all { title }\n";
    koMapLocalizeKeys keys;
    LoadMapLocalizeData(keys);
    koList<koStr> exclude;

    // The trigger yields only its message, because the second trigger block replaced the one with
    // name and its title already holds an identifier. The light has no block of its own: TITLE
    // matches "title" in any case, and gui_parm1 is taken without being listed, while GUI_PARM2 is
    // a number. An empty value is never selected.
    struct {
        koDict entity;
        std::vector<std::string> expected;
    } cases[] = {
        {Entity({{"classname", "info_location"}, {"location", "Hall"}, {"name", "hall_1"}}),
         {"location=Hall"}},
        {Entity({{"classname", "trigger"}, {"name", "t1"}, {"message", "Go"}, {"title", "#str_5"}}),
         {"message=Go"}},
        {Entity({{"classname", "light"}, {"TITLE", "Lamp"}, {"gui_parm1", "Open"}, {"GUI_PARM2", "12"}}),
         {"TITLE=Lamp", "gui_parm1=Open"}},
        {Entity({{"title", ""}}), {}},
    };
    for (auto& c : cases) {
        selected.clear();
        Loc_SelectMapValues(c.entity, keys, &exclude, Select, nullptr);
        // The first value of the entity, normally its class name, labels a failure.
        EXPECT_EQ(selected, c.expected) << c.entity.GetKeyVal(0)->GetValue().c_str();
    }

    // With the names the other way round both info_location values go.
    services.files.files["map_localize.cfg"] = "info_location { name location }";
    // A fresh object, so that nothing read from the first configuration takes part. The order of
    // names inside a block matters: after location the name is skipped, before it both are taken.
    koMapLocalizeKeys reversed;
    LoadMapLocalizeData(reversed);
    selected.clear();
    // The exclude list may be null, which excludes nothing. Selecting only reports values and
    // leaves the entity as it was.
    Loc_SelectMapValues(cases[0].entity, reversed, nullptr, Select, nullptr);
    EXPECT_EQ(selected, (std::vector<std::string>{"name=hall_1", "location=Hall"}));

    koLangDict table;
    table.SetBaseID(100000);
    // Unlike the selection above, this changes the entities. Identifiers run on across calls: the
    // message takes 100000, then TITLE 100001 and gui_parm1 100002, and the return value counts
    // the replacements in that one entity.
    EXPECT_EQ(Loc_LocalizeEntity(cases[1].entity, table, keys, exclude), 1);
    EXPECT_EQ(Loc_LocalizeEntity(cases[2].entity, table, keys, exclude), 2);
    EXPECT_STREQ(cases[1].entity.FindKey("message")->GetValue().c_str(), "#str_100000");
    EXPECT_STREQ(cases[2].entity.FindKey("gui_parm1")->GetValue().c_str(), "#str_100002");
    EXPECT_STREQ(cases[2].entity.FindKey("gui_parm2")->GetValue().c_str(), "12");
}

// A key visited a second time already holds its "#str_" id and is not counted
// again.
TEST_F(LocalizationTest, AKeySelectedTwiceCountsOnce) {
    // The second and third cases reach message twice, by repetition or through two blocks. The
    // last reaches gui_parm1 both as a listed key and through the built-in handling, and still
    // counts it once.
    struct Case {
        const char* keys;
        const char* count;
    } cases[] = {
        {"trigger { message }", "Count: 2\n"},
        {"trigger { message message }", "Count: 2\n"},
        {"trigger { message } all { message }", "Count: 2\n"},
        {"all { gui_parm1 }", "Count: 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Without this a count line printed for an earlier case could satisfy the search.
        services.common.Clear();
        services.files.files["map_localize.cfg"] = c.keys;
        Run(Com_LocalizeMaps_f, "localizeMaps count maps/localize.map");
        EXPECT_NE(services.common.printed.find(c.count), std::string::npos) << services.common.printed;
    }
}

TEST_F(LocalizationTest, FileListsRecurseDeepestFirstAndTheMapSetIsTheContentTreesFolder) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tw_loc_XXXXXX";
    const std::string root = mkdtemp(pattern);
    std::system(("mkdir -p " + root + "/sub/deeper").c_str());
    // "low.MAP" has to match "*.map" whatever its case, and skip.txt must stay out.
    for (const char* f : {"/top.map", "/skip.txt", "/sub/deeper/low.MAP", "/sub/mid.map"}) {
        std::ofstream(root + f) << "x";
    }

    koList<koStr> list;
    GetFileList(root.c_str(), "*.map", list);
    ASSERT_EQ(list.Num(), 3);
    // The files of a subfolder come before those of the folder that holds it, at every depth.
    EXPECT_EQ(std::string(list[0].c_str()), root + "/sub/deeper/low.MAP");
    EXPECT_EQ(std::string(list[1].c_str()), root + "/sub/mid.map");
    EXPECT_EQ(std::string(list[2].c_str()), root + "/top.map");

    // Without a map name the commands visit the content tree's map folder.
    std::system(("mkdir -p " + root + "/z:/velk/velk/maps/game/dm").c_str());
    for (const char* f : {"/z:/velk/velk/maps/game/a.map", "/z:/velk/velk/maps/game/dm/b.map"}) {
        std::ofstream(root + f) << "x";
    }
    char oldDir[4096];
    ASSERT_NE(getcwd(oldDir, sizeof(oldDir)), nullptr);
    // On this platform "z:" is an ordinary folder name, so the map folder is looked up relative to
    // the current directory, which is moved to the temporary tree for the call.
    ASSERT_EQ(chdir(root.c_str()), 0);
    koList<koStr> maps;
    Loc_GetMapSet(maps);
    // Moved back before the results are checked: a failed ASSERT leaves the test at once, and the
    // process would otherwise stay in the temporary folder for later tests.
    ASSERT_EQ(chdir(oldDir), 0);
    ASSERT_EQ(maps.Num(), 2);
    EXPECT_STREQ(maps[0].c_str(), "z:/velk/velk/maps/game/dm/b.map");
    EXPECT_STREQ(maps[1].c_str(), "z:/velk/velk/maps/game/a.map");

    koList<koStr> missing;
    GetFileList((root + "/nothing").c_str(), "*.map", missing);
    EXPECT_EQ(missing.Num(), 0);
    std::system(("rm -rf " + root).c_str());
}

TEST_F(LocalizationTest, LocalizeMapsModesDecideWhatIsSaved) {
    // The map set's folder does not exist here, so the commands visit no map.
    Run(Com_LocalizeMaps_f, "localizeMaps count");
    EXPECT_NE(services.common.printed.find("Localize String Count: 0\n"), std::string::npos);
    EXPECT_EQ(services.files.files.count("strings/english001.lang"), 0u);

    // The mode is accepted in any case, and the table is saved even though no string was found.
    Run(Com_LocalizeMaps_f, "localizeMaps DictUpdate");
    EXPECT_EQ(services.files.files.count("strings/english001.lang"), 1u);

    services.common.Clear();
    Run(Com_LocalizeMaps_f, "localizeMaps all maps/none.map");
    EXPECT_NE(services.common.printed.find("Localizing Map 'maps/none.map'\nCount: 0\n"), std::string::npos);

    services.common.Clear();
    // DictUpdate saved this file above. It has to go, so that the check after the count run can
    // tell whether counting writes it, and so that the last step numbers from 100000 again.
    services.files.files.erase("strings/english001.lang");
    services.files.files["map_localize.cfg"] = "trigger { message }";
    Run(Com_LocalizeMaps_f, "localizeMaps count maps/localize.map");
    EXPECT_NE(services.common.printed.find("Localizing Map 'maps/localize.map'\nCount: 2\n"
                                           "Localize String Count: 2\n"),
              std::string::npos);
    EXPECT_EQ(services.files.files.count("strings/english001.lang"), 0u) << "count saves nothing";
    EXPECT_EQ(services.files.files.count("maps/localize.map"), 0u) << "count changes no map";

    Run(Com_LocalizeMapsTest_f, "localizeMapsTest");
    Run(Com_LocalizeGuiParmsTest_f, "localizeGuiParmsTest extra");
    EXPECT_EQ(services.files.files["map_localize.csv"], "");
    EXPECT_EQ(services.files.files["gui_parm_localize.csv"], "");
    EXPECT_EQ(services.files.files["gui_parm_nolocalize.csv"], "");

    // "all" rewrites the map and saves the table.
    services.common.Clear();
    Run(Com_LocalizeMaps_f, "localizeMaps all maps/localize.map");
    EXPECT_NE(services.common.printed.find("writing maps/localize.map...\n"), std::string::npos);
    bool rewritten = false;
    for (const auto& file : services.files.files) {
        // Searching backwards from position 0 makes this a prefix test, so a written name with
        // something appended to the map's name counts too.
        rewritten |= file.first.rfind("maps/localize.map", 0) == 0 &&
                     file.second.find("\"message\" \"#str_100000\"") != std::string::npos;
    }
    EXPECT_TRUE(rewritten) << services.common.printed;
    EXPECT_EQ(services.files.files.count("strings/english001.lang"), 1u);
}
