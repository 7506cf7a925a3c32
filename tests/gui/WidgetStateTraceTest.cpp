// Widgets write the GUI state through the user interface's setters, so the
// state trace ("gui_debugScript" 4) shows what a list, a slider or a marker
// window changed.

#include <string>

#include "framework/CVarSystem.h"
#include "gui/ListWindow.h"
#include "gui/MarkerWindow.h"
#include "gui/SliderWindow.h"
#include "gui/WidgetFixture.h"

namespace {

// Replaces only the set-up and doesn't call the base version, which would start the cvars without
// the static ones. The inherited TearDown still removes the desktop and stops the key input and
// the cvars.
class WidgetStateTraceTest : public koWidgetTest {
protected:
    // As the widget tests, with the static cvars ("gui_debugScript") too.
    void SetUp() override {
        cvars.Start(true);
        koKeyInput::Init();
        bed.ui.SetSourceFile("guis/widget.gui");
    }
};

TEST_F(WidgetStateTraceTest, ListSliderAndMarkerWritesAreTraced) {
    cvarSystem->SetCVarFloat("ui_level", 0.5f);
    bed.materials.imageSizes["thumb"] = {20, 20};
    // Two items, so the list starts with a count of 2.
    bed.ui.GetStateDict().Set("lst_item_0", "a");
    bed.ui.GetStateDict().Set("lst_item_1", "b");
    Load(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  listDef L { rect 0, 0, 200, 100 itemheight 20 listname \"lst\" } "
        "  sliderDef S { rect 100, 200, 200, 20 thumbshader \"thumb\" low 0 high 1 step 0.25 cvar \"ui_level\" } "
        "  markerDef M { rect 0, 300, 512, 64 } }");
    koListWindow* list = Win<koListWindow>("L");
    koSliderWindow* slider = Win<koSliderWindow>("S");
    koMarkerWindow* marker = Win<koMarkerWindow>("M");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(marker, nullptr);
    koStr act;
    list->Activate(true, act);
    // Activating and drawing come before the trace is turned on, so what the widgets write while
    // settling isn't printed.
    Draw();

    cvarSystem->SetCVarInteger("gui_debugScript", 4);
    services.common.Clear();
    KeyTo(list, K_DOWNARROW);
    // Written straight into the dictionary, past the traced setter. The list notices the third
    // item in StateChanged and writes the new count itself, giving the line from 2 to 3.
    bed.ui.GetStateDict().Set("lst_item_2", "c");
    list->StateChanged(false);
    // One step of 0.25 up from 0.5 gives the 0.7500 expected below.
    KeyTo(slider, K_RIGHTARROW);
    KeyTo(marker, K_MOUSE1 + 1);  // the second button
    cvarSystem->SetCVarInteger("gui_debugScript", 0);

    const std::string& printed = services.common.printed;
    const char* const lines[] = {
        "GUI: state lst_sel_0 = 1 (was 0) gui=guis/widget.gui\n",
        "GUI: state lst_numsel = 1 (was 0) gui=guis/widget.gui\n",
        "GUI: state lst_num = 3 (was 2) gui=guis/widget.gui\n",
        "GUI: state ui_level = 0.7500 (was 0.5000) gui=guis/widget.gui\n",
        "GUI: state currentMarker = -1 (was 0) gui=guis/widget.gui\n",
    };
    // Each line is searched for separately, so their order and any other traced writes don't
    // matter.
    for (const char* line : lines) {
        EXPECT_NE(printed.find(line), std::string::npos) << line << "in:\n" << printed;
    }
}

}  // namespace
