// Small hand-made files that once cost the programs their size squared, or
// gigabytes: each is read now within a budget of its own, with a warning
// naming the file where the budget is spent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "programs/SampleGame.h"
#include "support/OpenALTestDevice.h"
#include "support/ProgramRunner.h"
#include "support/WaveFiles.h"
#include "support/Xvfb.h"

namespace {

// Every menu of the sandbox is the one given; the server reads it at start.
const char* const MAIN_MENU = "guis/mainmenu.gui";

// A GUI whose every file includes the next one twice: 2^24 includes at
// start. One parse reads 1024 included files, then names where it stopped.
TEST(AssetBudgetProgramTest, GuiIncludesThatFanOutStopAtTheBudget) {
    koProgramSandbox install;
    const int levels = 24;
    for (int i = 0; i < levels; i++) {
        const std::string next = "#include \"guis/f" + std::to_string(i + 1) + ".gui\"\n";
        install.WriteBaseFile("guis/f" + std::to_string(i) + ".gui", next + next);
    }
    install.WriteBaseFile("guis/f" + std::to_string(levels) + ".gui", "// the last\n");
    install.WriteBaseFile(MAIN_MENU, "#include \"guis/f0.gui\"\nwindowDef Desktop { rect 0, 0, 640, 480 }\n");

    const koProgramResult r = install.RunDedicated({"+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // said once as start-up reads the menu (the summary after it repeats it)
    const std::string startup = r.output.substr(0, r.output.find("--- Common Initialization Complete ---"));
    EXPECT_EQ(CountOccurrences(startup, "skipped: this parse already read 1024 included files"), 1)
        << r.output;
    EXPECT_EQ(CountOccurrences(startup, "#include of 'guis/f"), 1) << r.output;
}

// A GUI of many sibling windows: each new window's name is looked up among
// the windows before it, now in an index. Sixty thousand windows are far
// within what all loaded assets may hold, so every one of them loads.
TEST(AssetBudgetProgramTest, GuiOfManySiblingWindowsLoads) {
    koProgramSandbox install;
    std::string gui = "windowDef Desktop {\n rect 0, 0, 640, 480\n";
    for (int i = 0; i < 60000; i++) {
        gui += " windowDef w" + std::to_string(i) + " { }\n";
    }
    gui += " windowDef w0 { rect 1, 2, 3, 4 }\n}\n";
    install.WriteBaseFile(MAIN_MENU, gui);

    const koProgramResult r = install.RunDedicated({"+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // nothing is said of the file: no window is skipped
    const std::string startup = r.output.substr(0, r.output.find("--- Common Initialization Complete ---"));
    EXPECT_EQ(CountOccurrences(startup, "mainmenu.gui"), 0) << r.output;
    EXPECT_EQ(CountOccurrences(startup, "window definitions past"), 0) << r.output;
}

// Each window costs kilobytes however short its text, every interactive
// copy of a GUI reads its file again, and a pack may hold any number of
// GUIs: the windows, script statements and definition text of all loaded
// GUIs count in what all loaded assets may hold, and only that bounds them.
// A menu read from 33 MB of text loads; the next GUI's windows pass the
// bound, and its statement after them, each said once naming the file; the
// GUI after it is not read at all.
TEST(AssetBudgetProgramTest, AllLoadedGuisHoldBoundedWindowsStatementsAndText) {
    koProgramSandbox install;
    const std::string desktop = "windowDef Desktop {\n rect 0, 0, 640, 480\n";
    install.WriteBaseFile(MAIN_MENU, std::string(33 << 20, ' ') + desktop + "}\n");
    // 8 KB a window: 170,000 pass 1280 MB
    std::string windows = desktop;
    windows.reserve(size_t{24} * 170000);
    for (int i = 0; i < 170000; i++) {
        windows += " windowDef w" + std::to_string(i) + " { }\n";
    }
    std::string parameters;
    for (int i = 0; i < 200; i++) {
        parameters += " 1";
    }
    // the statement stands on line 170,004
    install.WriteBaseFile("guis/restart.gui", windows + " onAction {\nset \"a\"" + parameters + ";\n}\n}\n");
    install.WriteBaseFile("guis/msg.gui", desktop + "}\n");

    const koProgramResult r = install.RunDedicated({"+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string startup = r.output.substr(0, r.output.find("--- Common Initialization Complete ---"));
    EXPECT_EQ(CountOccurrences(startup, "mainmenu.gui"), 0) << startup;
    const std::string full = ": the assets loaded would hold more than 1280 MB together";
    const size_t windowsSkipped = startup.find(full + ": window definitions past it are skipped");
    ASSERT_NE(windowsSkipped, std::string::npos) << startup;
    const size_t lineStart = startup.rfind('\n', windowsSkipped) + 1;
    EXPECT_NE(startup.substr(lineStart, windowsSkipped - lineStart).find("guis/restart.gui, line "),
              std::string::npos)
        << startup;
    EXPECT_EQ(CountOccurrences(startup, "window definitions past"), 1) << startup;
    EXPECT_EQ(CountOccurrences(startup, "guis/restart.gui, line 170004" + full +
                                            ": script statements and parameters past it are skipped"),
              1)
        << startup;
    EXPECT_EQ(CountOccurrences(startup, "script statements and parameters past"), 1) << startup;
    EXPECT_EQ(CountOccurrences(startup, "gui 'guis/msg.gui' of 43 bytes not read" + full), 1) << startup;
    EXPECT_EQ(CountOccurrences(startup, "Couldn't load gui: 'guis/msg.gui'"), 0) << startup;
}

// A compiled world names a material per surface, and each name without a
// definition stays as a declaration for the program's life: they count in
// the assets' shared bound, far above 70,000 names. The models and surfaces
// of one file are bounded too: a few characters each, with far more memory
// behind them.
TEST(AssetBudgetProgramTest, WorldOfManySurfacesAndMaterialNamesIsBounded) {
    koProgramSandbox install;
    const int names = 70000;
    std::string proc = "PROC \"4\"\n0\nmodel { \"_area0\" " + std::to_string(names) + "\n";
    for (int i = 0; i < names; i++) {
        proc += "{ \"m" + std::to_string(i) + "\" 0 0 }\n";
    }
    install.WriteBaseFile("maps/m.map", "Version 2\n");
    install.WriteBaseFile("maps/m.proc", proc + "}\n");
    koProgramResult r = install.RunDedicated({"+spawnServer", "m", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("names without a definition"), std::string::npos) << r.output.substr(0, 4000);
    EXPECT_NE(r.output.find("Server spawned on port"), std::string::npos) << r.output;

    const std::string many = "PROC \"4\"\n0\nmodel { \"_area0\" 262144\n";
    install.WriteBaseFile("maps/m.proc", many + std::string(300000, ' ') + "}\n");
    r = install.RunDedicated({"+spawnServer", "m", "+quit"});
    EXPECT_NE(r.output.find("maps/m.proc, line 3: more than 262144 models and surfaces in the file"),
              std::string::npos)
        << r.output;
}

// A variable whose value is the rest of its line, and the line 24 MB long:
// the value was put together by growing it 32 bytes at a time, ten trillion
// bytes copied.
TEST(AssetBudgetProgramTest, GuiOfOneLongLineLoads) {
    koProgramSandbox install;
    std::string line;
    line.reserve(24 << 20);
    while (line.size() < (24u << 20)) {
        line += " word";
    }
    install.WriteBaseFile(MAIN_MENU, "windowDef Desktop {\n rect 0, 0, 640, 480\n long" + line + "\n}\n");
    const koProgramResult r = install.RunDedicated({"+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    EXPECT_EQ(r.output.find("mainmenu.gui"), std::string::npos) << r.output.substr(0, 4000);
}

// A GUI whose one window declares 60,000 variables of every kind, each name
// then looked up among those before it, now in an index: the names are still
// found, and a name that is not declared is still missed.
TEST(AssetBudgetProgramTest, GuiOfManyVariablesInOneWindowLoads) {
    koProgramSandbox install;
    const int third = 20000;
    std::string gui = "windowDef Desktop {\n rect 0, 0, 640, 480\n";
    for (int i = 0; i < third; i++) {
        gui += " definefloat f" + std::to_string(i) + " " + std::to_string(i) + "\n";
    }
    for (int i = 0; i < third; i++) {
        gui += " definevec4 v" + std::to_string(i) + " 1, 2, 3, 4\n";
    }
    for (int i = 0; i < third; i++) {
        gui += " x" + std::to_string(i) + " " + std::to_string(i) + "\n";
    }
    gui += " onInit { setLightColor \"X19999\" 1 1 1 ; setLightColor \"nosuchvar\" 1 1 1 ; }\n}\n";
    install.WriteBaseFile(MAIN_MENU, gui);

    const koProgramResult r = install.RunDedicated({"+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // said once as start-up reads the menu (the summary after it repeats it)
    const std::string startup = r.output.substr(0, r.output.find("--- Common Initialization Complete ---"));
    EXPECT_EQ(CountOccurrences(startup, "setLightColor command does not specify a valid var nosuchvar"), 1)
        << r.output;
    EXPECT_EQ(r.output.find("valid var X19999"), std::string::npos) << r.output;
}

// A menu whose script fills the GUI state with 20,000 keys made to share one
// value of the dictionary's text hash (each setting of one walked all those
// before it), then sets through a variable named by what the state holds
// under the first key: the state answers through its index.
TEST(AssetBudgetProgramTest, GuiStateOfCollidingKeysFills) {
    koProgramSandbox install;
    std::string gui = "windowDef Desktop {\n rect 0, 0, 640, 480\n onInit {\n";
    std::string first;
    for (int n = 0; n < 20000; n++) {
        // Three neighbouring letters shifted by (+a, -2a, +a) keep the sum
        // of letter times position.
        std::string key(12, 'm');
        for (int t = 0, rest = n; t < 4; t++, rest /= 13) {
            const int a = rest % 13 - 6;
            key[3 * t] = static_cast<char>(key[3 * t] + a);
            key[3 * t + 1] = static_cast<char>(key[3 * t + 1] - 2 * a);
            key[3 * t + 2] = static_cast<char>(key[3 * t + 2] + a);
        }
        first = n == 0 ? key : first;
        gui += "  set \"gui::" + key + "\" \"v" + std::to_string(n) + "\" ;\n";
    }
    gui += "  set \"gui::*" + first + "\" \"probed\" ;\n }\n}\n";
    install.WriteBaseFile(MAIN_MENU, gui);

    // The menu's scripts run once the session shows it.
    const koProgramResult r =
        install.RunDedicated({"+set", "gui_debugScript", "3", "+disconnect", "+wait", "3", "+quit"});
    const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
    EXPECT_EQ(r.exitCode, 0) << tail;
    EXPECT_NE(r.output.find("GUI: set v0 = probed"), std::string::npos) << tail;
    EXPECT_NE(r.output.find("GUI: set mmmmmmmmmmmm = v14280"), std::string::npos) << tail;
}

// An ASE model of ten thousand one-triangle objects of one material: one
// surface of all their triangles, joined once instead of once per object.
TEST(AssetBudgetProgramTest, ModelOfManySmallObjectsJoinsOnce) {
    koProgramSandbox install;
    std::string ase = "*MATERIAL_LIST { *MATERIAL 0 { *MAP_DIFFUSE { *BITMAP \"/x/base/textures/a\" } } }\n";
    for (int i = 0; i < 10000; i++) {
        const std::string x = std::to_string(i * 20), x2 = std::to_string(i * 20 + 10);
        ase +=
            "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 3 *MESH_NUMFACES 1\n*MESH_VERTEX_LIST {\n*MESH_VERTEX 0 " +
            x + " 0 0\n*MESH_VERTEX 1 " + x2 + " 0 0\n*MESH_VERTEX 2 " + x +
            " 10 0\n}\n*MESH_FACE_LIST {\n*MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1\n}\n}\n*MATERIAL_REF 0 }\n";
    }
    install.WriteBaseFile("models/many.ase", ase);

    const koProgramResult r =
        install.RunDedicated({"+touchModel", "models/many.ase", "+printModel", "models/many.ase", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("30000 10000 textures/a"), std::string::npos) << r.output;
    // every partial join kept, as before, is gigabytes
    EXPECT_LT(r.maxResidentKb, 1024 * 1024) << r.output;
}

// ASE lists are sized by their declared counts before their entries come:
// all lists of a file together may declare no more entries than its text
// can hold. A million faces left out of their list are a million degenerate
// triangles, removed in one pass where each removal once moved the rest.
TEST(AssetBudgetProgramTest, AseListsFitTheFileAndDegenerateFacesGoInOnePass) {
    koProgramSandbox install;
    const std::string head =
        "*MATERIAL_LIST { *MATERIAL 0 { *MAP_DIFFUSE { *BITMAP \"/x/base/textures/a\" } } }\n"
        "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX 1 *MESH_NUMFACES ";
    const std::string tail =
        " *MESH_VERTEX_LIST { *MESH_VERTEX 0 0 0 0 } *MESH_FACE_LIST { } } *MATERIAL_REF 0 }\n";
    const int faces = 1000000;
    install.WriteBaseFile("models/flat.ase",
                          head + std::to_string(faces) + tail + std::string(faces * 16, ' '));
    // one face over what the text holds
    const std::string over = head + "1000" + tail;
    install.WriteBaseFile("models/over.ase", over + std::string(1000 * 16 - over.size() - 1, ' '));

    const koProgramResult r = install.RunDedicated({"+touchModel", "models/flat.ase", "+printModel",
                                                    "models/flat.ase", "+touchModel", "models/over.ase"});
    EXPECT_NE(r.output.find("removed 1000000 degenerate triangles"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" 0:     1     0 textures/a"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("models/over.ase: the lists declare more entries than the file holds"),
              std::string::npos)
        << r.output;
}

// A vertex names how many weights it leans on in a few characters: the
// weights of all meshes of a file together are bounded, not each mesh's.
TEST(AssetBudgetProgramTest, Md5MeshWeightsAreBoundedForTheWholeModel) {
    koProgramSandbox install;
    std::string md5 =
        "MD5Version 10\ncommandline \"\"\nnumJoints 1\nnumMeshes 3\njoints {\n"
        "\"origin\" -1 ( 0 0 0 ) ( 0 0 0 )\n}\n";
    for (int i = 0; i < 3; i++) {
        md5 += "mesh { shader \"a\" numverts 1 vert 0 ( 0 0 ) 0 8000000 numtris 0 numweights 0 }\n";
    }
    install.WriteBaseFile("models/heavy.md5mesh", md5);

    const koProgramResult r = install.RunDedicated({"+touchModel", "models/heavy.md5mesh", "+quit"});
    EXPECT_NE(r.output.find("models/heavy.md5mesh, line 10: Too many vertex weights in model (24000000)."),
              std::string::npos)
        << r.output;
    // the three meshes, as before, are 600 MB
    EXPECT_LT(r.maxResidentKb, 512 * 1024) << r.output;
}

// Each reader bounds what one file costs, and the geometry all loaded models
// hold counts in what all loaded assets may hold, whatever their kinds: a
// model past it is refused naming its file, and what a model held is given
// back when it goes.
TEST(AssetBudgetProgramTest, ModelsOfEveryKindShareTheAssetBound) {
    koProgramSandbox install;
    // a few hundred megabytes of vertices and indexes each: five pass the bound
    const std::vector<std::string> fields = {"models/field1.flt", "models/field2.flt", "models/field3.flt",
                                             "models/field4.flt", "models/field5.flt"};
    for (const std::string& field : fields) {
        install.WriteBaseFile(field, std::string(size_t{2049} * 2049 * 4, '\0'));
    }
    install.WriteBaseFile("models/small.flt", std::string(size_t{65} * 65 * 4, '\0'));
    install.WriteBaseFile("maps/m.map", "Version 2\n");
    install.WriteBaseFile("maps/m.proc", "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n");

    std::vector<std::string> args;
    for (const std::string& field : fields) {
        args.insert(args.end(), {"+touchModel", field});
    }
    args.insert(args.end(), {"+touchModel", "models/small.flt", "+printModel", "models/small.flt",
                             // the new level keeps none of them, so the refused model fits now
                             "+spawnServer", "m", "+touchModel", "models/field5.flt", "+printModel",
                             "models/field5.flt", "+quit"});
    const koProgramResult r = install.RunDedicated(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string full = ": the assets loaded would hold more than 1280 MB together";
    const size_t spawn = r.output.find("EndLevelLoad");
    ASSERT_NE(spawn, std::string::npos) << r.output;
    const std::string before = r.output.substr(0, spawn);
    // the last of them is refused naming its file, and only fields are
    EXPECT_GE(CountOccurrences(before, "models/field5.flt" + full), 1u) << r.output;
    size_t named = 0;
    for (const std::string& field : fields) {
        named += CountOccurrences(before, field + full);
    }
    EXPECT_EQ(CountOccurrences(before, full), named) << r.output;
    EXPECT_EQ(r.output.find(full, spawn), std::string::npos) << r.output;
    // a refused model took nothing: a small one after it still fits
    EXPECT_EQ(before.find("models/small.flt" + full), std::string::npos) << r.output;
    EXPECT_NE(before.find(" 0:  4225 "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" 0: 4198401 ", spawn), std::string::npos) << r.output;
}

// A pack may hold a thousand large model files that deflate to a few
// kilobytes each, and a map may name them all: whether a file loads or not,
// reading it takes time, so one level load reads a bounded amount of model
// files, and the next level load may read as much again.
TEST(AssetBudgetProgramTest, ModelFilesReadInALevelLoadAreBounded) {
    koProgramSandbox install;
    std::vector<std::string> args;
    for (int i = 0; i < 5; i++) {
        const std::string name = "models/blank" + std::to_string(i) + ".md3";
        install.WriteBaseFile(name, "");
        // sparse: 100 MB of zeros that take no disk
        ASSERT_EQ(truncate((install.base + "/" + name).c_str(), off_t{100} << 20), 0);
        if (i < 4) {
            args.insert(args.end(), {"+touchModel", name});
        }
    }
    install.WriteBaseFile("maps/m.map", "Version 2\n");
    install.WriteBaseFile("maps/m.proc", "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n");
    args.insert(args.end(), {"+spawnServer", "m", "+touchModel", "models/blank4.md3", "+quit"});

    const koProgramResult r = install.RunDedicated(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const char* const notRead = "the model files read for this level would pass 384 MB; not read";
    EXPECT_EQ(CountOccurrences(r.output, notRead),
              CountOccurrences(r.output, std::string("models/blank3.md3: ") + notRead))
        << r.output;
    EXPECT_GE(CountOccurrences(r.output, notRead), 1u) << r.output;
    EXPECT_EQ(CountOccurrences(r.output, "blank3.md3 has wrong version"), 0u) << r.output;
    EXPECT_GE(CountOccurrences(r.output, "blank4.md3 has wrong version"), 1u) << r.output;
}

// LWO chunks in a pack: a name read twice restarted the member's stream from
// its start, and each layer walked the list of those before it, so 200,000
// layers took many minutes. Surface records are bounded for the file, point
// and polygon chunks for a layer, and envelope keys too; a triangle repeated many
// times loads in time linear in its count.
TEST(AssetBudgetProgramTest, LwoOfManyLayersLoadsAndSurfacesAreBounded) {
    const auto chunk = [](const char* id, const std::string& data) {
        const uint32_t n = static_cast<uint32_t>(data.size());
        return std::string(id, 4) + std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + data;
    };
    const auto form = [](const std::string& body) {
        const uint32_t n = static_cast<uint32_t>(body.size() + 4);
        return "FORM" + std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + "LWO2" + body;
    };
    const std::string layer = chunk("LAYR", std::string(18, '\0'));
    const std::string triangle =
        chunk("TAGS", std::string("a\0", 2)) + layer +
        chunk("PNTS", std::string("\0\0\0\0\0\0\0\0\0\0\0\0\x41\x20\0\0\0\0\0\0\0\0\0\0"
                                  "\0\0\0\0\x41\x20\0\0\0\0\0\0",
                                  36)) +
        chunk("POLS", std::string("FACE\0\x03\0\0\0\x01\0\x02", 12)) +
        chunk("PTAG", std::string("SURF\0\0\0\0", 8));
    std::string layers;
    for (int i = 0; i < 200000; i++) {
        layers += layer;
    }
    std::string surfaces;
    for (int i = 0; i < 65537; i++) {
        surfaces += chunk("SURF", std::string(4, '\0'));
    }
    // each polygons chunk grows the list by copying all of it
    std::string polygonChunks;
    for (int i = 0; i < 256; i++) {
        polygonChunks += chunk("POLS", std::string("FACE\0\x03\0\0\0\x01\0\x02", 12));
    }
    // one triangle many times over: all its edges once walked one hash chain
    std::string stack = "FACE";
    for (int i = 0; i < 600000; i++) {
        stack += std::string("\0\x03\0\0\0\x01\0\x02", 8);
    }
    // each envelope key is put in order by walking those before it
    std::string keys(2, '\0');
    for (int i = 0; i < 16385; i++) {
        keys += std::string("KEY \0\x08", 6) + std::string(8, '\0');
    }
    koProgramSandbox install;
    install.WriteBaseFile("models/stack.lwo", form(triangle + chunk("POLS", stack)));
    install.WriteBaseFile("models/keys.lwo", form(triangle + chunk("ENVL", keys)));
    ASSERT_TRUE(
        WritePk4(install.base + "/pak001.pk4", {{"models/layers.lwo", form(triangle + layers)},
                                                {"models/surfaces.lwo", form(triangle + surfaces)},
                                                {"models/chunks.lwo", form(triangle + polygonChunks)}}));

    const koProgramResult r =
        install.RunDedicated({"+touchModel", "models/layers.lwo", "+printModel", "models/layers.lwo",
                              "+touchModel", "models/surfaces.lwo", "+printModel", "models/surfaces.lwo",
                              "+touchModel", "models/chunks.lwo", "+touchModel", "models/stack.lwo",
                              "+printModel", "models/stack.lwo", "+touchModel", "models/keys.lwo", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(" 0:     3     1 a\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("models/surfaces.lwo: more than 65536 surfaces"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("models/chunks.lwo: more than 256 point and polygon chunks in a layer"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("     3 600001 a\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("models/keys.lwo: more than 16384 envelope keys"), std::string::npos) << r.output;
}

// A Maya mesh sizes its lists by the "-s" counts: all meshes of a file
// together may ask for no more items than its text can hold, where each
// count alone once could, and twenty meshes of a small file took gigabytes.
TEST(AssetBudgetProgramTest, MayaMeshSizesFitTheFileTogether) {
    const auto mesh = [](int vertexes) {
        return "createNode mesh -n \"m\";\nsetAttr -s " + std::to_string(vertexes) +
               " \".vt[0:2]\" 0 0 0 10 0 0 0 10 0;\nsetAttr -s 3 \".ed[0:2]\" 0 1 0 1 2 0 2 0 0;\n"
               "setAttr -s 1 \".fc[0]\" -type \"polyFaces\" f 3 0 1 2;\n";
    };
    koProgramSandbox install;
    install.WriteBaseFile("models/fits.ma", mesh(3) + mesh(3));
    install.WriteBaseFile("models/over.ma", mesh(3) + mesh(400) + mesh(400) + mesh(400));

    const koProgramResult r =
        install.RunDedicated({"+touchModel", "models/fits.ma", "+printModel", "models/fits.ma", "+touchModel",
                              "models/over.ma", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(" 0:     6     2 _default"), std::string::npos) << r.output;
    EXPECT_NE(
        r.output.find("Maya Loader 'models/over.ma': the attribute sizes ask for more items than the file "
                      "holds."),
        std::string::npos)
        << r.output;
}

// A height field's four bytes a sample are a vertex and two triangles each:
// a side of 2,049 samples loads, one more is refused naming the file.
TEST(AssetBudgetProgramTest, HeightFieldSideIsBounded) {
    koProgramSandbox install;
    install.WriteBaseFile("models/field.flt", std::string(size_t{2049} * 2049 * 4, '\0'));
    install.WriteBaseFile("models/wide.flt", std::string(size_t{2050} * 2050 * 4, '\0'));

    const koProgramResult r =
        install.RunDedicated({"+touchModel", "models/field.flt", "+printModel", "models/field.flt",
                              "+touchModel", "models/wide.flt", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("4198401"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("LoadFLT: models/wide.flt has a side of 2050 samples, not a usable height field"),
              std::string::npos)
        << r.output;
}

#ifdef TW_TARNWICK_PATH

// A run-length TGA of width x height pixels of one colour, 24 bits a pixel,
// in packets of 128: a few megabytes for any size the header can hold.
std::string RunLengthTga(int width, int height) {
    std::string tga(18, '\0');
    tga[2] = 10;
    tga[12] = static_cast<char>(width & 255);
    tga[13] = static_cast<char>(width >> 8);
    tga[14] = static_cast<char>(height & 255);
    tga[15] = static_cast<char>(height >> 8);
    tga[16] = 24;
    const std::string packet = std::string(1, static_cast<char>(0xFF)) + "abc";
    const int64_t packets = (static_cast<int64_t>(width) * height + 127) / 128;
    tga.reserve(tga.size() + static_cast<size_t>(packets) * packet.size());
    for (int64_t i = 0; i < packets; i++) {
        tga += packet;
    }
    return tga;
}

std::string RunLengthTga(int side) {
    return RunLengthTga(side, side);
}

// A menu's backgrounds: a picture of more pixels than the largest square
// texture, its header claiming them in a few bytes, is refused before it is
// decoded, with the file named; a long thin one within them loads.
TEST(AssetBudgetProgramTest, BackgroundsAreBoundedByTheirPixelsNotTheirShape) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    install.WriteBaseFile("guis/assets/huge.tga", RunLengthTga(20000, 16384).substr(0, 4096));
    install.WriteBaseFile("guis/assets/wide.tga", RunLengthTga(20000, 1));
    install.WriteBaseFile(MAIN_MENU,
                          "windowDef Desktop { rect 0, 0, 640, 480 background \"guis/assets/huge\"\n"
                          "  windowDef Strip { rect 0, 0, 640, 20 background \"guis/assets/wide\" } }\n");

    const koProgramResult r = RunProgram(TW_TARNWICK_PATH,
                                         install.Args({"+set", "r_fullscreen", "0", "+set", "r_windowWidth",
                                                       "320", "+set", "r_windowHeight", "240", "+quit"}),
                                         "", install.cd);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("LoadTGA( guis/assets/huge.tga ): bad image size 20000x16384"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("guis/assets/wide.tga ):"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Couldn't load image: guis/assets/wide"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Writing generated/images/guis/assets/wide#__0200.bimage"), std::string::npos)
        << r.output;
    EXPECT_LT(r.maxResidentKb, 1024 * 1024) << r.output;
}

// Run-length pictures each within the bound of one picture, as the
// backgrounds of one menu: 261 MB of texture each, whose load holds twice
// that at its peak. Two fit in the texture memory all images may hold, and
// the third stands in as a missing picture, its file named once, neither
// decoded nor cached.
TEST(AssetBudgetProgramTest, BackgroundsPastTheImageMemoryStandIn) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    const int width = 7168, height = 7168, count = 3;
    std::string tga(18, '\0');
    tga[2] = 10;
    tga[13] = static_cast<char>(width >> 8);
    tga[15] = static_cast<char>(height >> 8);
    tga[16] = 24;
    const std::string packet = std::string(1, static_cast<char>(0xFF)) + "abc";
    tga.reserve(tga.size() + static_cast<size_t>(width) * height / 128 * packet.size());
    for (int i = 0; i < width * (height / 128); i++) {
        tga += packet;
    }
    std::string gui = "windowDef Desktop { rect 0, 0, 640, 480\n";
    for (int i = 0; i < count; i++) {
        const std::string n = std::to_string(i);
        install.WriteBaseFile("guis/assets/b" + n + ".tga", tga);
        gui += " windowDef w" + n + " { rect 0, 0, 10, 10 background \"guis/assets/b" + n + "\" }\n";
    }
    install.WriteBaseFile(MAIN_MENU, gui + "}\n");

    const koProgramResult r =
        RunProgram(TW_TARNWICK_PATH,
                   install.Args({"+set", "r_fullscreen", "0", "+set", "r_windowWidth", "320", "+set",
                                 "r_windowHeight", "240", "+listImages", "+quit"}),
                   "", install.cd);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string startup = r.output.substr(0, r.output.find("--- Common Initialization Complete ---"));
    EXPECT_EQ(CountOccurrences(startup, "pixels with their mipmaps and copies pass the"), 1) << r.output;
    EXPECT_EQ(
        CountOccurrences(startup,
                         "LoadTGA( guis/assets/b2.tga ): 7168x7168 pixels with their mipmaps and copies "
                         "pass the"),
        1)
        << r.output;
    EXPECT_EQ(CountOccurrences(r.output, "Couldn't load image: guis/assets/b"), 0) << r.output;
    // the listing: the first two at their size, the third the 8 x 8 stand-in
    const auto listed = [&r](const std::string& name) {
        const size_t end = r.output.find(" " + name + "\n");
        const size_t start = end == std::string::npos ? end : r.output.rfind('\n', end) + 1;
        return end == std::string::npos ? std::string() : r.output.substr(start, end - start);
    };
    for (int i = 0; i < count; i++) {
        const std::string name = "guis/assets/b" + std::to_string(i);
        EXPECT_NE(listed(name).find(i < 2 ? "7168 7168 " : "   8    8 "), std::string::npos) << r.output;
        const std::string cache = install.gameSave + "/generated/images/" + name + "#__0200.bimage";
        EXPECT_EQ(access(cache.c_str(), F_OK) == 0, i < 2) << cache;
    }
    // every picture held, as before, is gigabytes
    EXPECT_LT(r.maxResidentKb, 2 * 1024 * 1024) << r.output;
}

// Each entity keeps its own instance of a dynamic model, and each light its
// own lit and shadow triangles of every surface it reaches: a few entities
// and lights over one large model took gigabytes. Both are bounded for all
// entities and lights together; past the bounds an entity is not drawn, or a
// surface is left unlit by a light, each said once.
// Writes a file of the sandbox's game directory.
void WriteGameFile(const koProgramSandbox& install, const std::string& name, const std::string& contents) {
    const std::filesystem::path path = install.gameSave + "/" + name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// The sample room's compiled world under the map `name`, whose entities are
// the caller's.
void WriteSampleWorld(const koProgramSandbox& install, const std::string& name) {
    for (const char* extension : {".proc", ".cm"}) {
        std::ifstream in(std::string(TW_BINARY_DIR) + "/base/maps/sample_room" + extension, std::ios::binary);
        std::stringstream compiled;
        compiled << in.rdbuf();
        WriteGameFile(install, "maps/" + name + extension, compiled.str());
    }
}

// The start of a jointed mesh of one joint at the origin and one mesh in the
// sample wall's material, up to its vertices: `verts` of them follow.
std::string OneJointMeshHeader(int verts) {
    return "MD5Version 10\ncommandline \"\"\nnumJoints 1\nnumMeshes 1\njoints {\n\"origin\" -1 ( 0 0 0 ) ( 0 "
           "0 0 "
           ")\n}\nmesh {\nshader \"textures/sample/wall\"\nnumverts " +
           std::to_string(verts) + "\n";
}

// A map's world entity and its player start, looking into the sample room.
std::string PlayerStartMap() {
    return "Version 2\n{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_start\"\n"
           "\"origin\" \"96 96 48\"\n\"angle\" \"45\"\n}\n";
}

// sound/long1.wav and sound/long2.wav: 16-bit mono PCM, 300 MB of silence
// each (1200 MB of the shared bound, held twice), sparse on disk.
bool WriteLongSilentSounds(const koProgramSandbox& install) {
    const uint32_t dataBytes = uint32_t{300} << 20;
    const std::string header = "RIFF" + LE32(36 + dataBytes) + "WAVE" +
                               Chunk("fmt ", BasicFormat(1, 1, 44100, 2, 16)) + "data" + LE32(dataBytes);
    for (const char* name : {"sound/long1.wav", "sound/long2.wav"}) {
        WriteGameFile(install, name, header);
        if (truncate((install.gameSave + "/" + name).c_str(), off_t(header.size()) + dataBytes) != 0) {
            return false;
        }
    }
    return true;
}

// The client in a small window on the sandbox, its map `map` and then the
// commands `after`. The front end makes instances and lit triangles; drawing
// them in software adds minutes and shows nothing more.
koProgramResult RunClientOnMap(const koProgramSandbox& install, const std::string& map,
                               const std::vector<std::string>& after) {
    // clang-format off
    std::vector<std::string> args = {
        "+set", "fs_basepath", TW_BINARY_DIR, "+set", "fs_savepath", install.savePath,
        "+set", "fs_validateOfficialPaks", "0", "+set", "r_fullscreen", "0",
        "+set", "r_windowWidth", "320", "+set", "r_windowHeight", "240",
        "+set", "com_wipeSeconds", "0", "+set", "net_master0", "",
        "+set", "net_port", "-1", "+set", "r_skipBackEnd", "1",
        "+map", map, "+wait", "1"};
    // clang-format on
    args.insert(args.end(), after.begin(), after.end());
    args.insert(args.end(), {"+echo", "game_has_run", "+quit"});
    return RunProgram(TW_TARNWICK_PATH, args, "", install.cd);
}

TEST(AssetBudgetProgramTest, InstancesAndLitTrianglesOfAMapAreBounded) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    const auto write = [&](const std::string& name, const std::string& contents) {
        WriteGameFile(install, name, contents);
    };
    WriteSampleWorld(install, "heavy");
    // a jointed model of over a million vertices, each instance about 70 MB
    const int verts = 1100000;
    std::string md5 = OneJointMeshHeader(verts);
    md5.reserve(size_t{40} * verts);
    for (int i = 0; i < verts; i++) {
        md5 += "vert " + std::to_string(i) + " ( 0 0 ) 0 1\n";
    }
    md5 += "numtris " + std::to_string(verts / 3) + "\n";
    for (int i = 0; i < verts / 3; i++) {
        md5 += "tri " + std::to_string(i) + " " + std::to_string(3 * i) + " " + std::to_string(3 * i + 1) +
               " " + std::to_string(3 * i + 2) + "\n";
    }
    write("models/heavy.md5mesh", md5 + "numweights 1\nweight 0 0 1 ( 0 0 0 )\n}\n");
    // a grid of 178,802 triangles that every light reaches
    const auto be32 = [](uint32_t n) {
        return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    };
    const auto chunk = [&](const char* id, const std::string& data) {
        return std::string(id, 4) + be32(uint32_t(data.size())) + data;
    };
    const int side = 300;
    std::string points, faces = "FACE";
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            for (float f : {x * 0.5f, 0.0f, y * 0.5f}) {
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                points += be32(bits);
            }
        }
    }
    const auto index = [&](uint32_t i) { return i < 0xFF00 ? be32(i).substr(2) : be32(0xFF000000u | i); };
    for (int y = 0; y + 1 < side; y++) {
        for (int x = 0; x + 1 < side; x++) {
            const uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            faces += std::string("\0\x03", 2) + index(a) + index(b) + index(d);
            faces += std::string("\0\x03", 2) + index(a) + index(d) + index(c);
        }
    }
    const std::string body = chunk("TAGS", std::string("textures/sample/wall\0\0", 22)) +
                             chunk("LAYR", std::string(18, '\0')) + chunk("PNTS", points) +
                             chunk("POLS", faces) + chunk("PTAG", "SURF");
    write("models/grid.lwo", "FORM" + be32(uint32_t(body.size() + 4)) + "LWO2" + body);

    std::string map =
        PlayerStartMap() +
        "{\n\"classname\" \"func_static\"\n\"model\" \"models/grid.lwo\"\n\"origin\" \"180 180 20\"\n}\n";
    for (int i = 0; i < 6; i++) {
        map += "{\n\"classname\" \"sample_arm\"\n\"model\" \"models/heavy.md5mesh\"\n\"origin\" \"" +
               std::to_string(200 + i * 30) + " " + std::to_string(200 + i * 10) + " 48\"\n}\n";
    }
    for (int i = 0; i < 64; i++) {
        map += "{\n\"classname\" \"light\"\n\"origin\" \"" + std::to_string(150 + i % 8 * 30) + " " +
               std::to_string(150 + i / 8 * 30) + " " + std::to_string(120 + i % 3 * 20) +
               "\"\n\"light_radius\" \"400 400 400\"\n}\n";
    }
    write("maps/heavy.map", map);

    const koProgramResult r = RunClientOnMap(install, "heavy", {});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("game_has_run"), std::string::npos) << r.output;
    // The triangles a frame draws stop this map before the instances or
    // the lit triangles of all entities and lights pass their memory bounds.
    EXPECT_NE(r.output.find("models/heavy.md5mesh: more than 2097152 triangles drawn in one frame; entity"),
              std::string::npos)
        << r.output;
    // six instances and 64 lights over each of them and the grid were
    // several gigabytes
    EXPECT_LT(r.maxResidentKb, 2048 * 1024) << r.output;
}

// Each jointed entity is posed every tic, and a model may have 4,096 joints:
// a few hundred such entities took seconds a tic. The joints posed in one tic
// are bounded across all entities, said once naming the model; the rest are
// posed in turn in the tics after.
TEST(AssetBudgetProgramTest, JointsPosedInATicAreBounded) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    WriteSampleWorld(install, "arms");
    std::string md5 = "MD5Version 10\ncommandline \"\"\nnumJoints 4096\nnumMeshes 1\njoints {\n";
    for (int i = 0; i < 4096; i++) {
        md5 += "\"j" + std::to_string(i) + "\" " + std::to_string(i - 1) + " ( 0 0 " +
               std::to_string(i % 10) + " ) ( 0 0 0 )\n";
    }
    md5 +=
        "}\nmesh {\nshader \"textures/sample/wall\"\nnumverts 3\nvert 0 ( 0 0 ) 0 1\nvert 1 ( 1 0 ) 1 1\n"
        "vert 2 ( 0 1 ) 2 1\nnumtris 1\ntri 0 0 1 2\nnumweights 3\nweight 0 0 1 ( 0 0 0 )\n"
        "weight 1 2048 1 ( 8 0 0 )\nweight 2 4095 1 ( 0 8 0 )\n}\n";
    WriteGameFile(install, "models/long.md5mesh", md5);
    std::string map =
        "Version 2\n{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_start\"\n"
        "\"origin\" \"96 96 48\"\n}\n";
    // twelve entities of 4,096 joints: eight fit a tic
    for (int i = 0; i < 12; i++) {
        map += "{\n\"classname\" \"sample_arm\"\n\"model\" \"models/long.md5mesh\"\n\"origin\" \"" +
               std::to_string(150 + i * 10) + " 150 0\"\n}\n";
    }
    WriteGameFile(install, "maps/arms.map", map);

    const koProgramResult r = RunClientOnMap(install, "arms", {"+wait", "5"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("game_has_run"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Sample game module: more than 32768 joints to pose in a tic; model "
                            "'models/long.md5mesh' and the entities after it are posed in turn"),
              std::string::npos)
        << r.output;
}

// Each store of loaded assets (images, sounds, models, instances, lit
// triangles, materials, declaration text, language) has a bound of its own,
// and what they hold together has one as well. Two long sounds (held twice,
// as the sound device keeps a copy) take most of it; then a large model and
// the next map's wall picture each fit their own store, but not what is
// left. Each is refused naming its file; the sounds play, and the program
// stays well within two gigabytes.
TEST(AssetBudgetProgramTest, AllLoadedAssetsShareOneBound) {
    TW_REQUIRE_XVFB();
    UseOpenALNullDevice();
    koProgramSandbox install;
    const std::string map =
        "Version 2\n{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_start\"\n"
        "\"origin\" \"96 96 48\"\n}\n";
    WriteSampleWorld(install, "quiet");
    WriteGameFile(install, "maps/quiet.map", map);
    // the same room, its walls a picture of 4096 x 4096 (about 85 MB of
    // texture with its mipmaps, within the images' own 1024 MB)
    WriteSampleWorld(install, "pictured");
    const std::string procPath = install.gameSave + "/maps/pictured.proc";
    std::stringstream proc;
    proc << std::ifstream(procPath, std::ios::binary).rdbuf();
    std::string world = proc.str();
    for (size_t at = world.find("textures/sample/wall"); at != std::string::npos;
         at = world.find("textures/sample/wall", at)) {
        world.replace(at, strlen("textures/sample/wall"), "textures/test/big");
    }
    WriteGameFile(install, "maps/pictured.proc", world);
    WriteGameFile(install, "maps/pictured.map", map);
    WriteGameFile(install, "materials/test.mtr",
                  "textures/test/big\n{\n\tdiffusemap textures/test/big.tga\n}\n");
    WriteGameFile(install, "textures/test/big.tga", RunLengthTga(4096));
    ASSERT_TRUE(WriteLongSilentSounds(install));
    // about 370 MB of vertices and indexes: within the models' own 512 MB
    WriteGameFile(install, "models/field.flt", std::string(size_t{2049} * 2049 * 4, '\0'));

    const koProgramResult r =
        RunClientOnMap(install, "quiet",
                       {"+testSound", "sound/long1.wav", "+testSound", "sound/long2.wav", "+touchModel",
                        "models/field.flt", "+map", "pictured", "+wait", "1", "+listSamples"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("game_has_run"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("bytes of sound"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("kb\tsound/long2\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("models/field.flt: the assets loaded would hold more than 1280 MB together"),
              std::string::npos)
        << r.output;
    // the image memory left is what the shared bound leaves, far below the
    // images' own
    std::smatch left;
    ASSERT_TRUE(std::regex_search(
        r.output, left,
        std::regex(
            R"(textures/test/big\.tga \): 4096x4096 pixels with their mipmaps and copies pass the ([0-9]+) MB)")))
        << r.output;
    EXPECT_LT(std::stoi(left[1].str()), 85) << r.output;
    EXPECT_LT(r.maxResidentKb, 2048 * 1024) << r.output;
}

// The sample room with `count` jointed entities of `model` in rows of
// `across`, `step` units apart from (`first`, `first`), under one light
// reaching them all; the client runs two frames on it and the triangles a
// frame may draw are met once, naming the model.
void ExpectLitEntitiesMeetTheFrameTriangles(const koProgramSandbox& install, const std::string& model,
                                            int count, int across, int first, int step) {
    const std::string name = "lit";
    WriteSampleWorld(install, name);
    std::string map =
        PlayerStartMap() +
        "{\n\"classname\" \"light\"\n\"origin\" \"256 256 200\"\n\"light_radius\" \"600 600 400\"\n}\n";
    for (int i = 0; i < count; i++) {
        map += "{\n\"classname\" \"sample_arm\"\n\"model\" \"" + model + "\"\n\"origin\" \"" +
               std::to_string(first + i % across * step) + " " + std::to_string(first + i / across * step) +
               " 16\"\n}\n";
    }
    WriteGameFile(install, "maps/" + name + ".map", map);

    const koProgramResult r = RunClientOnMap(install, name, {"+wait", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("game_has_run"), std::string::npos) << r.output;
    EXPECT_EQ(CountOccurrences(r.output, model + ": more than 2097152 triangles drawn in one frame; entity "),
              1)
        << r.output;
}

// A jointed mesh of a few vertices and 200,000 triangles is drawn once, and
// again for each light that reaches it: a dozen such entities under one
// light pass the triangles a frame may draw, said once naming the model;
// the entities past the bound are left out of that frame.
TEST(AssetBudgetProgramTest, TrianglesDrawnInAFrameAreBounded) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    const int verts = 192, tris = 200000;
    std::string md5 = OneJointMeshHeader(verts);
    for (int i = 0; i < verts; i++) {
        md5 += "vert " + std::to_string(i) + " ( 0 0 ) " + std::to_string(i) + " 1\n";
    }
    md5 += "numtris " + std::to_string(tris) + "\n";
    for (int i = 0; i < tris; i++) {
        md5 += "tri " + std::to_string(i) + " " + std::to_string(i % verts) + " " +
               std::to_string((i / verts + i + 1) % verts) + " " + std::to_string((i * 7 + 3) % verts) + "\n";
    }
    md5 += "numweights " + std::to_string(verts) + "\n";
    for (int i = 0; i < verts; i++) {
        md5 += "weight " + std::to_string(i) + " 0 1 ( " + std::to_string(i % 8 * 4) + " " +
               std::to_string(i / 8 % 8 * 4) + " " + std::to_string(i / 64 * 4) + " )\n";
    }
    WriteGameFile(install, "models/dense.md5mesh", md5 + "}\n");
    ExpectLitEntitiesMeetTheFrameTriangles(install, "models/dense.md5mesh", 12, 4, 200, 40);
}

// A shadow volume may hold several times the triangles of the model casting
// it: a triangle apart from all others casts its two caps and a quad for
// each of its edges. Thirty-two entities of such a mesh under one light draw
// half the frame's bound as models and lit surfaces, and one and a half
// times it with their shadow volumes: the bound is met.
TEST(AssetBudgetProgramTest, ShadowVolumesCountInTheTrianglesDrawnInAFrame) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    // 16,000 triangles, every other one wound the other way, so half of them
    // face away from any light
    const int tris = 16000;
    std::string verts, faces, weights;
    for (int t = 0; t < tris; t++) {
        const int x = t % 128 * 2, y = t / 128 * 2;
        const int corners[3][2] = {{x, y}, {x + 1, y}, {x, y + 1}};
        for (int c = 0; c < 3; c++) {
            const std::string v = std::to_string(3 * t + c);
            verts += "vert " + v + " ( 0 0 ) " + v + " 1\n";
            weights += "weight " + v + " 0 1 ( " + std::to_string(corners[c][0]) + " " +
                       std::to_string(corners[c][1]) + " 0 )\n";
        }
        const int b = t % 2 ? 2 : 1, c = 3 - b;
        faces += "tri " + std::to_string(t) + " " + std::to_string(3 * t) + " " + std::to_string(3 * t + b) +
                 " " + std::to_string(3 * t + c) + "\n";
    }
    WriteGameFile(install, "models/apart.md5mesh",
                  OneJointMeshHeader(3 * tris) + verts + "numtris " + std::to_string(tris) + "\n" + faces +
                      "numweights " + std::to_string(3 * tris) + "\n" + weights + "}\n");
    ExpectLitEntitiesMeetTheFrameTriangles(install, "models/apart.md5mesh", 32, 8, 160, 20);
}

// Few triangles may still fill the screen many times over: a jointed mesh of
// 2,000 copies of one large triangle in front of the player, lit, is more
// than a frame may fill. It is left out of each frame, said once naming the
// model, and the frames go on.
TEST(AssetBudgetProgramTest, PixelsFilledInAFrameAreBounded) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    const int tris = 2000;
    std::string md5 = OneJointMeshHeader(3) +
                      "vert 0 ( 0 0 ) 0 1\nvert 1 ( 1 0 ) 1 1\nvert 2 ( 0 1 ) 2 1\nnumtris " +
                      std::to_string(tris) + "\n";
    for (int i = 0; i < tris; i++) {
        md5 += "tri " + std::to_string(i) + (i % 2 ? " 0 1 2\n" : " 0 2 1\n");
    }
    md5 +=
        "numweights 3\nweight 0 0 1 ( -128 128 0 )\nweight 1 0 1 ( 128 -128 0 )\nweight 2 0 1 ( 0 0 256 "
        ")\n}\n";
    WriteGameFile(install, "models/veil.md5mesh", md5);
    const std::string name = "veil";
    WriteSampleWorld(install, name);
    WriteGameFile(
        install, "maps/" + name + ".map",
        PlayerStartMap() +
            "{\n\"classname\" \"light\"\n\"origin\" \"256 256 200\"\n\"light_radius\" \"600 600 "
            "400\"\n}\n{\n\"classname\" \"sample_arm\"\n\"model\" \"models/veil.md5mesh\"\n\"origin\" "
            "\"200 200 16\"\n}\n");

    const koProgramResult r = RunClientOnMap(install, name, {"+wait", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("game_has_run"), std::string::npos) << r.output;
    EXPECT_EQ(CountOccurrences(r.output, "models/veil.md5mesh: more than "), 1) << r.output;
    EXPECT_NE(r.output.find(" pixels filled in one frame; surfaces and particles past them are not drawn"),
              std::string::npos)
        << r.output;
}

// Each light in view walks the entities of its areas and finds its
// interaction with each: along every entity's chain of lights, a map of many
// small lights and many entities cost lights x entities x lights a frame.
// The `i`th of many origins scattered through the sample room.
std::string ScatteredInTheRoom(int i) {
    return std::to_string(20 + i * 37 % 470) + " " + std::to_string(20 + i * 53 % 470) + " " +
           std::to_string(16 + i * 7 % 200);
}

// The game module makes all interactions once its map's entities are
// spawned, and they are found through the world's table after; without the
// table, through marks the light leaves on its entities. A light makes none
// with an entity plainly out of its reach: with one for every light and
// entity of the room, each arm's move freed and remade one per light a tic.
TEST(AssetBudgetProgramTest, InteractionsOfAMapAreMadeOnceItsEntitiesAreSpawned) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    WriteSampleWorld(install, "crowd");
    std::string map = PlayerStartMap();
    for (int i = 0; i < 300; i++) {
        map += "{\n\"classname\" \"sample_arm\"\n\"origin\" \"" + ScatteredInTheRoom(i) + "\"\n}\n";
        map += "{\n\"classname\" \"func_emitter\"\n\"model\" \"sample_sparks.prt\"\n\"origin\" \"" +
               ScatteredInTheRoom(i + 1) + "\"\n}\n";
        map += "{\n\"classname\" \"light\"\n\"origin\" \"" + ScatteredInTheRoom(i + 2) +
               "\"\n\"light_radius\" \"24 24 24\"\n}\n";
    }
    WriteGameFile(install, "maps/crowd.map", map);

    const koProgramResult r = RunClientOnMap(install, "crowd", {"+wait", "5", "+listRenderLightDefs"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("game_has_run"), std::string::npos) << r.output;
    EXPECT_TRUE(AppearInOrder(r.output, {"koRenderWorld::GenerateAllInteractions, msec = ",
                                         "interactionTable size: ", "game_has_run"}))
        << r.output;
    // the 300 lights and the 601 entities of the room (the arms, the
    // emitters and the room's own model) are 180,300 pairs; a light of
    // radius 24 reaches a few dozen of them
    const int pairs = 300 * 601;
    std::smatch made, held;
    ASSERT_TRUE(std::regex_search(r.output, made, std::regex("\\n(\\d+) interaction take "))) << r.output;
    EXPECT_LT(std::stoi(made[1]), pairs / 4) << r.output;
    // and so it stays as the arms swing, frame after frame
    ASSERT_TRUE(std::regex_search(r.output, held, std::regex("300 lightDefs, (\\d+) interactions, ")))
        << r.output;
    EXPECT_LT(std::stoi(held[1]), pairs / 4) << r.output;
}

// A light makes an interaction with each entity it reaches, and a moving
// entity's are made again every frame: 300 lights each reaching 300 swinging
// arms are 90,000 a frame. Past the frame's bound the later lights leave
// the arms unlit in that frame, said once, and the frames go on.
TEST(AssetBudgetProgramTest, InteractionsMadeInAFrameAreBounded) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    WriteSampleWorld(install, "reach");
    std::string map = PlayerStartMap();
    for (int i = 0; i < 300; i++) {
        map += "{\n\"classname\" \"sample_arm\"\n\"origin\" \"" + ScatteredInTheRoom(i) + "\"\n}\n";
        map += "{\n\"classname\" \"light\"\n\"origin\" \"" + ScatteredInTheRoom(i + 1) +
               "\"\n\"light_radius\" \"600 600 600\"\n}\n";
    }
    WriteGameFile(install, "maps/reach.map", map);

    const koProgramResult r = RunClientOnMap(install, "reach", {"+wait", "3", "+listRenderLightDefs"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("game_has_run"), std::string::npos) << r.output;
    const std::string warning = "more than 65536 interactions made in one frame; light ";
    const size_t said = r.output.find(warning);
    ASSERT_NE(said, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(warning, said + 1), std::string::npos) << r.output;
    std::smatch held;
    ASSERT_TRUE(std::regex_search(r.output, held, std::regex("300 lightDefs, (\\d+) interactions, ")))
        << r.output;
    EXPECT_GT(std::stoi(held[1]), 30000) << r.output;
    EXPECT_LE(std::stoi(held[1]), 65536 + 300) << r.output;
}

// A world's portals are held as windings of five floats a point, on each
// side: a long file of long portals is hundreds of megabytes beside the
// other stores. With the stores near their shared bound, a world whose
// portals pass it is refused naming the file, and the program stays well
// within two gigabytes.
TEST(AssetBudgetProgramTest, PortalWindingsCountInTheSharedBound) {
    TW_REQUIRE_XVFB();
    UseOpenALNullDevice();
    koProgramSandbox install;
    std::stringstream proc;
    proc << std::ifstream(std::string(TW_BINARY_DIR) + "/base/maps/sample.proc", std::ios::binary).rdbuf();
    std::string world = proc.str();
    const size_t portal = world.find("/* iap 0 */");
    const size_t portalEnd = world.find('\n', portal);
    ASSERT_NE(portal, std::string::npos);
    // three million points of a few characters each: 120 MB as windings
    const int points = 3000000;
    std::string longPortal = std::to_string(points) + " 1 0";
    longPortal.reserve(size_t{10} * points);
    for (int i = 0; i < points; i++) {
        longPortal += " (512 " + std::to_string(i % 10) + " " + std::to_string(i / 10 % 10) + ")";
    }
    world.replace(portal, portalEnd - portal, longPortal);
    WriteGameFile(install, "maps/long.proc", world);
    std::stringstream cm;
    cm << std::ifstream(std::string(TW_BINARY_DIR) + "/base/maps/sample.cm", std::ios::binary).rdbuf();
    WriteGameFile(install, "maps/long.cm", cm.str());
    WriteGameFile(install, "maps/long.map", PlayerStartMap());
    ASSERT_TRUE(WriteLongSilentSounds(install));

    const koProgramResult r =
        RunClientOnMap(install, TW_SAMPLE_MAP,
                       {"+testSound", "sound/long1.wav", "+testSound", "sound/long2.wav", "+map", "long"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("game_has_run"), std::string::npos) << r.output;
    const size_t refused = r.output.find(
        "R_ParseInterAreaPortals: portal 0: the assets loaded would hold more than 1280 MB together");
    ASSERT_NE(refused, std::string::npos)
        << r.output.substr(r.output.size() > 8000 ? r.output.size() - 8000 : 0);
    EXPECT_NE(r.output.rfind("maps/long.proc", refused), std::string::npos) << r.output;
    EXPECT_LT(r.maxResidentKb, 2048 * 1024) << r.output;
}

#endif

}  // namespace
