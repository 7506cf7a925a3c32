// Files a GUI reads by name from the game's data: a marker window's
// statistics file (named by the GUI state's "statData") and an edit window's
// "source" text. The first byte picks which of them gets the rest of the
// input (bit 0: the statistics, bit 1: the source); the GUI is then
// activated, drawn, clicked and typed into.

#include "FuzzSupport.h"
#include "framework/KeyInput.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "support/GuiTestSupport.h"
#include "sys/Sys.h"

namespace {

const char GUI_TEXT[] =
    "windowDef Desktop {\n"
    "  rect 0, 0, 640, 480\n"
    "  markerDef graph { rect 0, 0, 512, 64 background \"guis/fuzz/graph\" markerMat \"guis/fuzz/mark\" }\n"
    "  windowDef markerText { rect 0, 70, 300, 20 }\n"
    "  windowDef markerBackground { rect 0, 100, 300, 100 }\n"
    "  editDef notes { rect 320, 0, 300, 200 source \"guis/fuzz/source.txt\" maxchars 4096 wrap 1 }\n"
    "}\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    static koGuiTestBed* bed = [] {
        koGuiTestBed* b = new koGuiTestBed(640, 480);
        b->renderer.recordQuads = false;
        return b;
    }();
    if (size < 1 || size > (1 << 16)) {
        return 0;
    }
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        services.files.files["guis/fuzz/stats.dat"] = bytes;
        services.files.files["guis/fuzz/0600.tga"] = "";
    }
    if (data[0] & 2) {
        services.files.files["guis/fuzz/source.txt"] = bytes;
    }
    koWindow* desktop = bed->MakeWindow("Desktop");
    koParser src(GUI_TEXT, static_cast<int>(sizeof(GUI_TEXT) - 1), "fuzz.gui",
                 LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT);
    koToken token;
    if (src.ReadToken(&token) && desktop->Parse(&src, true)) {
        desktop->SetFlag(WIN_DESKTOP);
        desktop->FixupParms();
        bed->ui.SetStateString("statData", "guis/fuzz/stats.dat");
        int time = 100;
        bed->SetTime(time);
        bed->ui.Activate(true, time);
        bed->ui.Redraw(time);
        static const sysEvent_s events[] = {
            {SE_MOUSE, 40, 10, 0, nullptr},    {SE_KEY, K_MOUSE1, 1, 0, nullptr}, {SE_KEY, K_MOUSE1, 0, 0, nullptr},
            {SE_KEY, K_RIGHTARROW, 1, 0, nullptr}, {SE_MOUSE, 300, 0, 0, nullptr}, {SE_KEY, K_MOUSE1, 1, 0, nullptr},
            {SE_KEY, K_END, 1, 0, nullptr},    {SE_CHAR, 'x', 0, 0, nullptr},     {SE_KEY, K_BACKSPACE, 1, 0, nullptr},
            {SE_KEY, K_HOME, 1, 0, nullptr},   {SE_KEY, K_DEL, 1, 0, nullptr},    {SE_KEY, K_ENTER, 1, 0, nullptr},
        };
        for (const sysEvent_s& ev : events) {
            time += 17;
            bed->SetTime(time);
            bed->ui.HandleEvent(&ev, time);
            bed->ui.Redraw(time);
        }
        bed->ui.Activate(false, time);
    }
    bed->ui.SetDesktop(nullptr);
    bed->renderer.Clear();
    FuzzForgetOutput();
    return 0;
}
