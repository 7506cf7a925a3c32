/*
 * Loads small GUI definitions from an in-memory file table through the GUI manager, then drives
 * the interfaces with events, state changes, redraws and save records, and compares what they
 * hold, print and draw. The fixture registers two definitions, one that takes input and one that
 * doesn't, because that difference decides whether a second lookup shares the first interface or
 * builds a new one. Warnings, errors and printed text collect in the shared services, so a test
 * clears them before the step whose output it checks. The last tests read GUI files from the
 * source tree on disk instead.
 */
#include <cmath>
#include <cstring>
#include <string>

#include "framework/AssetMemory.h"
#include "gui/GuiFixture.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/UserInterfaceManagerLocal.h"
#include "gui/Window.h"
#include "support/RealCVars.h"
#include "support/SessionStandIns.h"

namespace {

// Tests rely on this layout: title is child 0 of the desktop and button is child 1, inner sits
// under button and so isn't a child of the desktop, and fade is the desktop's first defined
// variable.
const char* const MENU_GUI =
    "windowDef Desktop {\n"
    "  rect 0, 0, 640, 480\n"
    "  menugui 1\n"
    "  backcolor 0, 0, 0, 1\n"
    "  definefloat fade 0.5\n"
    "  onNamedEvent Show { set \"cmd\" \"play beep\" ; }\n"
    "  onTime 100 { set \"text\" \"a\" ; }\n"
    "  windowDef title { rect 10, 10, 200, 40 text \"gui::title\" }\n"
    "  windowDef button {\n"
    "    rect 20, 100, 100, 30\n"
    "    text \"Play\"\n"
    "    onAction { set \"cmd\" \"play\" ; }\n"
    "    windowDef inner { rect 0, 0, 10, 10 }\n"
    "  }\n"
    "}\n";

// A definition without anything that takes input.
const char* const HUD_GUI =
    "windowDef Desktop {\n"
    "  rect 0, 0, 640, 480\n"
    "  windowDef health { rect 10, 10, 50, 20 text \"gui::health\" }\n"
    "}\n";

// Lets a test choose which save version is being read. The default matches the records written
// here; 16 stands for saves without the hide-cursor item.
class SaveVersionSession : public koBindingSession {
public:
    int version = 17;
    int GetSaveGameVersion() override { return version; }
};

class UserInterfaceTest : public koGuiTest {
protected:
    UserInterfaceTest() {
        services.files.files["guis/menu.gui"] = MENU_GUI;
        services.files.files["guis/hud.gui"] = HUD_GUI;
        manager.Init();
    }
    // Runs in the destructor body, while the session, the manager and the base fixture's services
    // all still exist.
    ~UserInterfaceTest() override { manager.Shutdown(); }

    // Always asks the manager to load a file it doesn't have yet, so even a missing file gives an
    // interface. Another lookup of a shared GUI returns the same pointer and adds a reference.
    koUserInterfaceLocal* Find(const char* path, bool wantCopy = false, bool forceShared = false) {
        return static_cast<koUserInterfaceLocal*>(manager.FindGui(path, true, wantCopy, forceShared));
    }
    // Takes the record from an in-memory file. The interface is const here, so two interfaces can
    // be compared by their bytes at any point of a test.
    static std::string SaveBytes(const koUserInterface* ui) {
        koTestFile f("save", "", true);
        ui->WriteToSaveGame(&f);
        return f.data;
    }

    SaveVersionSession session;
    koUserInterfaceManagerLocal manager;
};

TEST_F(UserInterfaceTest, LoadsATreeAndNamesItsState) {
    koUserInterfaceLocal* ui = Find("guis/menu.gui");
    ASSERT_NE(ui, nullptr);
    koWindow* desktop = ui->GetDesktop();
    ASSERT_NE(desktop, nullptr);
    EXPECT_STREQ(desktop->GetName(), "Desktop");
    // Two, not three: inner is counted under button.
    EXPECT_EQ(desktop->ChildCount(), 2);
    EXPECT_NE(desktop->GetFlags() & WIN_DESKTOP, 0u);
    EXPECT_STREQ(ui->GetStateString("name"), "guis/menu.gui");
    // Loading itself fills in "name" and "text"; no test has set either yet.
    EXPECT_STREQ(ui->GetStateString("text"), "Test Text!");
    EXPECT_TRUE(ui->IsInteractive());
    EXPECT_EQ(manager.NumGuis(), 1);
    EXPECT_TRUE(services.common.warnings.empty());
}

// A GUI file's conditional groups: an #elif group is read whenever its own
// condition holds, an #else group when the group right before it was skipped.
TEST_F(UserInterfaceTest, ConditionalGroupsOfAFile) {
    // The expected children are the names of the windows read, joined by spaces. In the first case
    // both conditions hold, so both groups are read. In the second, a is read, but the #elif right
    // before the #else was skipped, so c is read too. In the third the #elif was read, which rules
    // out c.
    struct Case {
        const char* groups;
        const char* children;
    } cases[] = {
        {"#if 1\nwindowDef a { }\n#elif 1\nwindowDef b { }\n#endif\n", "a b"},
        {"#if 1\nwindowDef a { }\n#elif 0\nwindowDef b { }\n#else\nwindowDef c { }\n#endif\n", "a c"},
        {"#if 0\nwindowDef a { }\n#elif 1\nwindowDef b { }\n#else\nwindowDef c { }\n#endif\n", "b"},
    };
    // Gives each case its own path. Under a repeated path the manager could hand back the tree of
    // an earlier case, since a GUI that takes no input is shared.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groups);
        const std::string path = "guis/cond" + std::to_string(n++) + ".gui";
        services.files.files[path] =
            std::string("windowDef Desktop {\nrect 0, 0, 640, 480\n") + c.groups + "}\n";
        koUserInterfaceLocal* ui = Find(path.c_str());
        ASSERT_NE(ui, nullptr);
        std::string children;
        for (int i = 0; i < ui->GetDesktop()->GetChildCount(); i++) {
            children += std::string(children.empty() ? "" : " ") + ui->GetDesktop()->GetChild(i)->GetName();
        }
        EXPECT_EQ(children, c.children);
        EXPECT_TRUE(services.common.warnings.empty());
    }
}

TEST_F(UserInterfaceTest, MissingAndBrokenFiles) {
    // A file that can't be read still gives a usable interface: a black desktop whose text names
    // the path. It is kept in the manager's list like a loaded one.
    koUserInterfaceLocal* missing = Find("guis/none.gui");
    ASSERT_NE(missing, nullptr);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "Couldn't load gui: 'guis/none.gui'");
    koWindow* d = missing->GetDesktop();
    EXPECT_STREQ(d->GetName(), "Desktop");
    EXPECT_STREQ(d->text.c_str(), "Invalid GUI: guis/none.gui");
    EXPECT_EQ(static_cast<const koVec4&>(d->backColor), koVec4(0, 0, 0, 1));
    EXPECT_EQ(manager.NumGuis(), 1);

    // A stray top-level word is an engine error; the copy that could not
    // load leaves no trace in the list (and, under the leak checker, none in
    // memory).
    services.files.files["guis/bad.gui"] = "windowDef Desktop { rect 0, 0, 640, 480 }\nbogus\n";
    EXPECT_THROW(manager.FindGui("guis/bad.gui", true, false, false), koException);
    EXPECT_THROW(manager.Touch("guis/bad.gui"), koException);
    // One error from FindGui and one from Touch: the failed first attempt left nothing behind that
    // the second could have found.
    ASSERT_EQ(services.common.errors.size(), 2u);
    EXPECT_EQ(services.common.errors[0], "Parsing gui guis/bad.gui invalid token bogus\n");
    EXPECT_EQ(manager.NumGuis(), 1);

    // A GUI whose reload meets the error is not left loading, which would
    // keep it from ever drawing again.
    services.files.files["guis/flaky.gui"] = HUD_GUI;
    koUserInterfaceLocal* flaky = Find("guis/flaky.gui");
    // Replaced only after the good load, so it is the reload that meets the stray word.
    services.files.files["guis/flaky.gui"] = "bogus\n";
    EXPECT_THROW(manager.Reload(true), koException);
    EXPECT_FALSE(flaky->IsLoading());

    // An empty path is turned down without an exception, while the path of a missing file still
    // leads to a GUI and so counts as touched.
    EXPECT_EQ(manager.FindGui("", true, false, false), nullptr);
    EXPECT_FALSE(manager.Touch(""));
    EXPECT_TRUE(manager.Touch("guis/none.gui"));
}

// Windows, script statements and the definition text of all GUIs count in
// what all loaded assets hold together. With that bound nearly met, the
// windows past it are skipped and a further file is not read, each said once
// naming the file; what was loaded stays.
TEST_F(UserInterfaceTest, WindowsStatementsAndTextCountInWhatAllAssetsHold) {
    const std::string text =
        "windowDef Desktop {\n rect 0, 0, 640, 480\n windowDef a { }\n windowDef b { }\n"
        " windowDef c { onAction { set \"cmd\" \"play\" ; } }\n windowDef d { }\n}\n";
    services.files.files["guis/full.gui"] = text;
    // The count is shared by all assets, so the test compares differences from this starting value
    // and not totals.
    const int64_t before = koAssetMemory::Held();
    koUserInterfaceLocal* first = Find("guis/full.gui");
    ASSERT_EQ(first->GetDesktop()->GetChildCount(), 4);
    // five windows, a statement of two parameters, and the text
    EXPECT_EQ(koAssetMemory::Held() - before,
              5 * HELD_WINDOW_BYTES + 3 * HELD_SCRIPT_ITEM_BYTES + static_cast<int64_t>(text.size()));
    // Freeing the only reference must give back everything the load counted, or repeated loads
    // would use up the bound.
    manager.DeAlloc(first);
    EXPECT_EQ(koAssetMemory::Held(), before);

    // room for the text, the desktop and two windows more
    struct fill_t {
        const int64_t bytes;
        // Adds to the shared count without allocating anything. The destructor takes the same
        // amount off again, even when an ASSERT leaves the test early; otherwise later tests would
        // find the bound nearly met.
        explicit fill_t(int64_t b) : bytes(b) { koAssetMemory::Count(bytes); }
        ~fill_t() { koAssetMemory::Count(-bytes); }
    } fill(koAssetMemory::Left() - static_cast<int64_t>(text.size()) - 3 * HELD_WINDOW_BYTES);
    services.common.Clear();
    koUserInterfaceLocal* ui = Find("guis/full.gui");
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->GetDesktop()->GetChildCount(), 2);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0],
              "file guis/full.gui, line 5: the assets loaded would hold more than 1280 MB together: window "
              "definitions past it are skipped");
    // The text and three windows use up the room exactly, so the next file can't be read at all.
    // Its lookup still returns an interface.
    EXPECT_EQ(koAssetMemory::Left(), 0);
    EXPECT_NE(Find("guis/hud.gui"), nullptr);
    ASSERT_EQ(services.common.warnings.size(), 2u);
    EXPECT_EQ(services.common.warnings[1],
              "gui 'guis/hud.gui' of " + std::to_string(strlen(HUD_GUI)) +
                  " bytes not read: the assets loaded would hold more than 1280 MB together");
}

TEST_F(UserInterfaceTest, SharingFollowsInteractivityAndFlags) {
    koUserInterfaceLocal* hud = Find("guis/hud.gui");
    // The lookup ignores the case of the path, so this is a second reference to the same interface
    // and not a second load.
    EXPECT_EQ(Find("guis/HUD.gui"), hud);
    EXPECT_EQ(hud->GetRefs(), 2);
    EXPECT_FALSE(hud->IsUniqued());

    koUserInterfaceLocal* copy = Find("guis/hud.gui", true);
    EXPECT_NE(copy, hud);
    EXPECT_TRUE(copy->IsUniqued());

    // An interactive GUI is shared only when the caller insists.
    koUserInterfaceLocal* menu = Find("guis/menu.gui");
    EXPECT_NE(Find("guis/menu.gui"), menu);
    EXPECT_EQ(Find("guis/menu.gui", true, true), menu);
    // Without leave to load, an unknown path gives null and adds nothing to the list.
    EXPECT_EQ(manager.FindGui("guis/other.gui", false, false, false), nullptr);
    // The HUD, its copy, the menu and the second menu built by the unshared lookup. The forced
    // share added none.
    EXPECT_EQ(manager.NumGuis(), 4);

    manager.DeAlloc(&bed.ui);  // not the manager's: untouched
    manager.DeAlloc(nullptr);
    manager.DeAlloc(copy);
    EXPECT_EQ(manager.NumGuis(), 3);
    EXPECT_EQ(manager.GetGui(0), hud);
}

TEST_F(UserInterfaceTest, LevelLoadKeepsMenusAndWhatTheLevelTouched) {
    koUserInterfaceLocal* menu = Find("guis/menu.gui", false, true);
    koUserInterfaceLocal* hud = Find("guis/hud.gui");
    // A second reference, so that the reset to 0 below can be told from a simple decrement.
    Find("guis/hud.gui");
    services.files.files["guis/map.gui"] = HUD_GUI;
    Find("guis/map.gui");
    // Starting a level takes the HUD from 2 references to 0 but leaves the menu its 1. Ending it
    // frees what is still at 0. The HUD is looked up in between and stays with 1 reference;
    // map.gui isn't, and goes.
    manager.BeginLevelLoad();
    EXPECT_EQ(menu->GetRefs(), 1);
    EXPECT_EQ(hud->GetRefs(), 0);
    Find("guis/hud.gui");
    manager.EndLevelLoad();
    ASSERT_EQ(manager.NumGuis(), 2);
    EXPECT_EQ(manager.GetGui(0), menu);
    EXPECT_EQ(manager.GetGui(1), hud);
    EXPECT_EQ(hud->GetRefs(), 1);
}

TEST_F(UserInterfaceTest, ReloadAndConsoleLists) {
    manager.ListGuis();
    EXPECT_EQ(
        services.common.printed,
        "\n   size   refs   name\n===========\n  0 total Guis ( 0 copies, 0 unique ), 0.00 total Mbytes");

    services.files.timestamps["guis/hud.gui"] = 100;
    koUserInterfaceLocal* hud = Find("guis/hud.gui");
    Find("guis/menu.gui");
    services.common.Clear();
    // Without the force flag a GUI is reloaded only when its file's time differs from the one it
    // was loaded with. Both still match here, so nothing is printed; after the change from 100 to
    // 200 only the HUD is read again.
    manager.Reload(false);
    EXPECT_EQ(services.common.printed, "");
    services.files.timestamps["guis/hud.gui"] = 200;
    manager.Reload(false);
    EXPECT_EQ(services.common.printed, "reloading guis/hud.gui.\n");
    // Read through the old pointer: a reload refreshes the interface in place, so whoever holds it
    // needn't look it up again.
    EXPECT_EQ(hud->GetFileTime(), 200);
    services.common.Clear();
    manager.Reload(true);
    EXPECT_EQ(services.common.printed, "reloading guis/hud.gui.\nreloading guis/menu.gui.\n");

    services.common.Clear();
    manager.ListGuis();
    const std::string& out = services.common.printed;
    // Searches for parts of the lines because the size column in front of them isn't pinned down
    // here. The 1 is the reference count.
    EXPECT_NE(out.find("   1 (copy) guis/hud.gui ( 0 transitions )\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   1 (unique) guis/menu.gui ( 0 transitions )\n"), std::string::npos) << out;
    EXPECT_NE(out.find("===========\n  2 total Guis ( 1 copies, 1 unique ), "), std::string::npos) << out;

    services.common.Clear();
    koTestFile f("precache", "", true);
    manager.WritePrecacheCommands(&f);
    // The commands go to the console as well as the file, in the order of the manager's list.
    EXPECT_EQ(services.common.printed, "touchGui guis/hud.gui\ntouchGui guis/menu.gui\n");
    EXPECT_LT(f.data.find("touchGui guis/hud.gui"), f.data.find("touchGui guis/menu.gui"));
}

TEST_F(UserInterfaceTest, EventsCursorAndBindHandler) {
    koUserInterfaceLocal* ui = Find("guis/menu.gui");
    // Both coordinates are clamped to the 640 by 480 screen: -50 becomes 0 and 1000 becomes 480.
    ui->SetCursor(-50.0f, 1000.0f);
    EXPECT_EQ(ui->CursorX(), 0.0f);
    EXPECT_EQ(ui->CursorY(), 480.0f);
    // Mouse events carry movement, not a position: x goes from 0 to 30, and y from 480 to -20,
    // which is clamped to 0.
    sysEvent_s move = {SE_MOUSE, 30, -500, 0, nullptr};
    ui->HandleEvent(&move, 10);
    EXPECT_EQ(ui->CursorX(), 30.0f);
    EXPECT_EQ(ui->CursorY(), 0.0f);
    EXPECT_EQ(ui->GetTime(), 10);

    koWindow* button = ui->GetDesktop()->children[1];
    ui->SetBindHandler(button);
    sysEvent_s up = {SE_KEY, 65, 0, 0, nullptr};
    ui->HandleEvent(&up, 20);
    EXPECT_EQ(ui->GetBindHandler(), button);  // releases do not go to it
    // A press does go to the handler, which is then unset, so it takes one key and later keys
    // follow the normal route.
    sysEvent_s down = {SE_KEY, 65, 1, 0, nullptr};
    ui->HandleEvent(&down, 30);
    EXPECT_EQ(ui->GetBindHandler(), nullptr);

    services.common.Clear();
    ui->HandleNamedEvent("Show");
    EXPECT_STREQ(ui->Activate(true, 40), "");
}

TEST_F(UserInterfaceTest, StateAccessors) {
    koUserInterfaceLocal* ui = Find("guis/hud.gui");
    ui->SetStateString("s", "1.5");
    ui->SetStateBool("b", true);
    ui->SetStateInt("i", -7);
    ui->SetStateFloat("f", 0.25f);
    ui->SetStateVec4("v", koVec4(1, 2, 3, 4));
    EXPECT_STREQ(ui->GetStateString("b"), "1");
    EXPECT_STREQ(ui->GetStateString("f"), "0.250000");
    // Values are kept as text and converted when read, so "1.5" gives 1 as an int and 1.5 as a
    // float.
    EXPECT_EQ(ui->GetStateInt("s"), 1);
    EXPECT_EQ(ui->GetStateFloat("s"), 1.5f);
    EXPECT_EQ(ui->GetStateInt("i"), -7);
    EXPECT_TRUE(ui->GetStateBool("b"));
    EXPECT_FALSE(ui->GetStateBool("missing"));
    // The default is text as well and goes through the same conversion.
    EXPECT_EQ(ui->GetStateInt("missing", "12"), 12);
    EXPECT_STREQ(ui->GetStateString("missing", "dflt"), "dflt");
    // Setting a vector leaves no entry under its name, unlike the string, bool, int and float
    // setters above.
    EXPECT_EQ(ui->State().FindKey("v"), nullptr);
    EXPECT_EQ(ui->GetLightColor(), koVec4(0, 0, 0, 0));

    ui->SetStateString("health", "75");
    // The health window's text is bound to "gui::health", so once the state change is passed on it
    // shows the new value.
    ui->StateChanged(5);
    EXPECT_STREQ(ui->GetDesktop()->children[0]->text.c_str(), "75");

    // Traces give every changed value, a password's too.
    koRealCVars cvars;
    cvars.Start(true);
    cvarSystem->SetCVarInteger("gui_debugScript", 4);
    services.common.Clear();
    ui->SetStateString("health", "80");
    // Setting the same value again prints nothing: four calls give three lines. A key not set
    // before is reported as 0 or as empty text.
    ui->SetStateString("health", "80");
    ui->SetStateInt("count", 3);
    ui->SetStateString("net_password", "hunter2");
    cvarSystem->SetCVarInteger("gui_debugScript", 0);
    cvars.Stop();
    EXPECT_EQ(services.common.printed,
              "GUI: state health = \"80\" (was \"75\") gui=guis/hud.gui\n"
              "GUI: state count = 3 (was 0) gui=guis/hud.gui\n"
              "GUI: state net_password = \"hunter2\" (was \"\") gui=guis/hud.gui\n");
}

TEST_F(UserInterfaceTest, RedrawWritesTheMouseAndKeepsTheDepthBalanced) {
    koUserInterfaceLocal* ui = Find("guis/menu.gui");
    ui->SetCursor(12.7f, 30.2f);
    // With this setting the redraw returns without drawing, yet the cursor still reaches the
    // state, cut to whole numbers: 12.7 gives "12".
    cvarSystem->SetCVarInteger("r_skipGuiShaders", 6);
    ui->Redraw(100);
    EXPECT_STREQ(ui->GetStateString("mousex"), "12");
    EXPECT_STREQ(ui->GetStateString("mousey"), "30");
    EXPECT_TRUE(bed.renderer.calls.empty());
    cvarSystem->SetCVarInteger("r_skipGuiShaders", 0);

    // Never loaded a file. Its redraw must still write the cursor and get through without a window
    // tree.
    koUserInterfaceLocal empty;
    empty.SetManager(&manager);
    empty.SetCursor(3.0f, 4.0f);
    empty.Redraw(100);
    EXPECT_STREQ(empty.GetStateString("mousex"), "3");

    ui->Redraw(100);
    EXPECT_FALSE(Quads().empty());
    EXPECT_EQ(manager.ScreenRect(), koRectangle(0, 0, 640, 480));

    // The depth is a counter that doesn't fall below 0. Leaving at 0 stays at 0; two entries and
    // one leave give 1; two more leaves give 0, not -1. A negative depth would make the next entry
    // look like none.
    UI_SetInWorldGuiRendering(false);
    EXPECT_EQ(UI_InWorldGuiRedrawDepth(), 0);
    UI_SetInWorldGuiRendering(true);
    UI_SetInWorldGuiRendering(true);
    UI_SetInWorldGuiRendering(false);
    EXPECT_EQ(UI_InWorldGuiRedrawDepth(), 1);
    UI_SetInWorldGuiRendering(false);
    UI_SetInWorldGuiRendering(false);
    EXPECT_EQ(UI_InWorldGuiRedrawDepth(), 0);
}

TEST_F(UserInterfaceTest, SaveRecordsRoundTripByteForByte) {
    koUserInterfaceLocal* ui = Find("guis/menu.gui");
    ui->SetStateString("title", "Chapter 2");
    ui->SetCursor(100.0f, 200.0f);
    ui->Activate(true, 50);
    koWindow* desktop = ui->GetDesktop();
    koWindow* button = desktop->children[1];
    desktop->SetFocus(button, false);
    button->text = "";  // emptied in play: the definition's text comes back
    desktop->AddTransition(&button->backColor, koVec4(0, 0, 0, 0), koVec4(1, 1, 1, 1), 500, 0.2f, 0.2f);
    // This target is the fade variable from the definition, so the record is written with one
    // transition that can be restored and one that can't.
    desktop->AddTransition(desktop->definedVars[0], koVec4(0, 0, 0, 0), koVec4(1, 1, 1, 1), 500, 0, 0);
    const std::string first = SaveBytes(ui);

    // The menu takes input, so this lookup builds a second tree with its own windows, and the
    // record is read into something that shares nothing with the saved one.
    koUserInterfaceLocal* fresh = Find("guis/menu.gui");
    ASSERT_NE(fresh, ui);
    koTestFile in("save", first, false);
    ASSERT_TRUE(fresh->ReadFromSaveGame(&in));
    // The reader must stop exactly at the end of the record, since in a real save other data would
    // follow it.
    EXPECT_EQ(in.pos, static_cast<int>(first.size()));
    EXPECT_STREQ(fresh->GetStateString("title"), "Chapter 2");
    EXPECT_TRUE(fresh->IsInteractive());
    EXPECT_EQ(fresh->CursorY(), 200.0f);
    koWindow* freshButton = fresh->GetDesktop()->children[1];
    EXPECT_EQ(fresh->GetDesktop()->focusedChild, freshButton);
    EXPECT_STREQ(freshButton->text.c_str(), "Play");
    // The defined variable has no code: only the built-in's transition
    // survives, bound to the new tree.
    ASSERT_EQ(fresh->GetDesktop()->transitions.Num(), 1);
    EXPECT_EQ(fresh->GetDesktop()->transitions[0].target, &freshButton->backColor);

    // Brings the original to what loading gives back: the button's text from the definition, and
    // no transition on the defined variable. After that both interfaces must write identical
    // bytes, which also covers the fields not compared one by one above.
    button->text = "Play";
    desktop->transitions.RemoveIndex(1);
    EXPECT_EQ(SaveBytes(fresh), SaveBytes(ui));
}

TEST_F(UserInterfaceTest, SaveRecordShapesAndVersions) {
    koUserInterfaceLocal empty;
    empty.SetManager(&manager);
    const std::string bytes = SaveBytes(&empty);
    // An interface without windows writes 31 bytes, beginning with a pair count of 0 and three
    // more zero bytes.
    ASSERT_EQ(bytes.size(), 4u + 3 + 4 + 12 + 8);
    EXPECT_EQ(bytes.substr(0, 7), std::string("\0\0\0\0\0\0\0", 7));

    koUserInterfaceLocal* ui = Find("guis/hud.gui");
    ui->SetStateString("password", "hunter2");
    koWindow* windows[2] = {ui->GetDesktop(), ui->GetDesktop()->children[0]};
    // Every window gets the same value, so that each one's item differs from the second record,
    // written with false.
    for (koWindow* w : windows) {
        w->hideCursor = true;
    }
    // the save keeps every state value, passwords too: loading it restores them
    const std::string saved = SaveBytes(ui);
    EXPECT_NE(saved.find("hunter2"), std::string::npos);

    // Older saves lack every window's hide-cursor item (its evaluate byte
    // and its value, found as the bytes that differ when only it changes).
    for (koWindow* w : windows) {
        w->hideCursor = false;
    }
    const std::string other = SaveBytes(ui);
    ASSERT_EQ(other.size(), saved.size());
    std::string older;
    for (size_t i = 0; i < saved.size(); i++) {
        // Looks one byte ahead: if byte 50 differs, then at i = 49 the evaluate byte 49 and the
        // value byte 50 are both left out and copying resumes at 51. Two windows lose two bytes
        // each, hence the 4 below.
        if (i + 1 < saved.size() && saved[i + 1] != other[i + 1]) {
            i++;  // drop both bytes of the item
            continue;
        }
        older += saved[i];
    }
    ASSERT_EQ(older.size(), saved.size() - 4);

    // Set before reading, because the reader decides by the version whether to expect the item.
    // Expecting it in this record would shift everything after it.
    session.version = 16;
    // Asks for a copy; a plain lookup would return the shared interface that was just saved.
    koUserInterfaceLocal* old = Find("guis/hud.gui", true);
    // Set beforehand so that the false checked below must come from the load and not from the
    // initial value.
    old->GetDesktop()->hideCursor = true;
    koTestFile in("save", older, false);
    EXPECT_TRUE(old->ReadFromSaveGame(&in)) << services.common.printed;
    EXPECT_EQ(in.pos, static_cast<int>(older.size()));
    EXPECT_FALSE(static_cast<bool>(old->GetDesktop()->hideCursor));
    EXPECT_STREQ(old->GetStateString("password", "x"), "hunter2");
}

TEST_F(UserInterfaceTest, DamagedSaveRecordsAreRefused) {
    koUserInterfaceLocal* ui = Find("guis/menu.gui");
    ui->SetStateString("title", "T");
    const std::string good = SaveBytes(ui);
    std::string hugeCount = good;
    // The top byte of the first four, which hold the count, making it at least 2,130,706,432
    // pairs.
    hugeCount[3] = 0x7f;  // a pair count far beyond the bytes
    std::string negativeName = good;
    const size_t at = good.find("name");  // the first key's length is just before it
    // Needed before the write below, which steps back four bytes from this position. Filling them
    // with 0xff makes the length -1.
    ASSERT_NE(at, std::string::npos);
    std::memset(&negativeName[at - 4], 0xff, 4);
    // The last two records are cut short: one halfway through, the other just after the pair count
    // and the first key's length.
    const std::string cases[] = {hugeCount, negativeName, good.substr(0, good.size() / 2), good.substr(0, 9)};
    for (const std::string& bytes : cases) {
        // Each record gets a newly built interface, so whatever a refused read left half done
        // can't affect the next case.
        koUserInterfaceLocal* target = Find("guis/menu.gui");
        koTestFile in("save", bytes, false);
        services.common.warnings.clear();
        EXPECT_FALSE(target->ReadFromSaveGame(&in));
        EXPECT_FALSE(services.common.warnings.empty());
    }
}

// A record's cursor far off the screen or no number at all rests inside the
// screen, so the redraw's truncation to int stays defined.
TEST_F(UserInterfaceTest, SavedCursorsOffTheScreenAreClamped) {
    koUserInterfaceLocal* ui = Find("guis/menu.gui");
    ui->SetCursor(123.5f, 77.25f);
    const std::string good = SaveBytes(ui);
    // The cursor's place in the record is found by searching for its raw bytes. The two values are
    // unusual enough to stand out and have exact float forms.
    std::string cursor(8, '\0');
    const float at[2] = {123.5f, 77.25f};
    std::memcpy(&cursor[0], at, 8);
    const size_t pos = good.find(cursor);
    ASSERT_NE(pos, std::string::npos);
    struct {
        // Finite values go to the nearer edge of the screen, and a NaN of either sign goes to 0. A
        // NaN fails ordinary comparisons, so a clamp made only of "less than" and "greater than"
        // tests could let it through.
        float x, y, wantX, wantY;
    } const cases[] = {
        {-6.6e35f, 6.6e35f, 0.0f, 480.0f},
        {std::nanf(""), -std::nanf(""), 0.0f, 0.0f},
        {1e30f, -1e30f, 640.0f, 0.0f},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        const float xy[2] = {c.x, c.y};
        std::memcpy(&bytes[pos], xy, 8);
        koUserInterfaceLocal* target = Find("guis/menu.gui");
        koTestFile in("save", bytes, false);
        ASSERT_TRUE(target->ReadFromSaveGame(&in));
        EXPECT_EQ(target->CursorX(), c.wantX);
        EXPECT_EQ(target->CursorY(), c.wantY);
        // The redraw converts the cursor to int, which is undefined for a NaN or a value beyond
        // int's range. The state must show the clamped position, "640" for the last case.
        target->Redraw(100);
        EXPECT_STREQ(target->GetStateString("mousex"), std::to_string(static_cast<int>(c.wantX)).c_str());
    }
}

}  // namespace

namespace {

// The sample GUI of the install loads without a warning and its first
// redraw fills the screen and the panel with their colours.
TEST_F(UserInterfaceTest, SampleGuiOfTheInstallDraws) {
    // Lets lookups reach the real files under base instead of only the table filled by the
    // fixture.
    services.files.diskRoot = std::string(TW_SOURCE_DIR) + "/base";
    koUserInterfaceLocal* ui = Find("guis/test.gui", false, true);
    ASSERT_NE(ui, nullptr);
    EXPECT_TRUE(services.common.warnings.empty()) << services.common.printed;
    ui->SetStateString("caption", "Hello");
    // Passes the caption on to the window tree before drawing; the nested window checked at the
    // end takes its text from it.
    ui->StateChanged(0);
    ui->Redraw(16);
    bool desktopFill = false;
    bool panelFill = false;
    for (const koRecorded2D& q : Quads()) {
        // The desktop's fill only has to cover the screen, while the panel must be exactly 400 by
        // 240. The flags add up over all quads, so the drawing order doesn't matter.
        desktopFill |= q.w >= 640.0f && q.h >= 480.0f && q.color == koVec4(0.1f, 0.2f, 0.4f, 1.0f);
        panelFill |= q.w == 400.0f && q.h == 240.0f && q.color == koVec4(0.8f, 0.5f, 0.1f, 1.0f);
    }
    EXPECT_TRUE(desktopFill);
    EXPECT_TRUE(panelFill);
    EXPECT_STREQ(ui->GetDesktop()->children[0]->children[0]->text.c_str(), "Hello");
}

}  // namespace

namespace {

// The loading screens of the install show the loaded share as a bar that
// grows across its frame, and print no number.
TEST_F(UserInterfaceTest, LoadingScreensFillTheirBarWithTheLoadedShare) {
    services.files.diskRoot = std::string(TW_SOURCE_DIR) + "/base";
    const struct {
        const char* path;
        // The bar's left edge, which picks it out among the quads together with its colour, and
        // its width when everything is loaded.
        float x, full;
    } screens[] = {{"guis/loading/generic.gui", 170.0f, 300.0f}, {"guis/map/sample.gui", 171.0f, 298.0f}};
    for (const auto& screen : screens) {
        koUserInterfaceLocal* ui = Find(screen.path, false, true);
        ASSERT_NE(ui, nullptr) << screen.path;
        EXPECT_TRUE(services.common.warnings.empty()) << services.common.printed;
        for (const float share : {0.0f, 0.25f, 1.0f}) {
            ui->SetStateFloat("map_loading", share);
            ui->StateChanged(0);
            // Drops the quads of the previous share, which could otherwise be taken for this one's
            // bar.
            bed.renderer.Clear();
            ui->Redraw(16);
            // Stays 0 when no quad matches, so at share 0 the bar may be missing or have no width.
            // At 0.25 the first screen must give 75 and the second 74.5.
            float bar = 0.0f;
            for (const koRecorded2D& q : Quads()) {
                if (q.x == screen.x && q.color == koVec4(0.4f, 0.6f, 0.9f, 1.0f)) {
                    bar = q.w;
                }
            }
            EXPECT_FLOAT_EQ(bar, screen.full * share) << screen.path << " at " << share;
            const koWindow* desktop = ui->GetDesktop();
            for (int i = 0; i < desktop->children.Num(); i++) {
                const char* text = desktop->children[i]->text.c_str();
                // A share such as 0.25 written out as text would contain "0.".
                EXPECT_EQ(std::string(text).find("0."), std::string::npos) << text;
            }
        }
    }
}

}  // namespace
