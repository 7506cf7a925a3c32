// A GUI's save record, read from a save game into the GUI freshly loaded
// from its definition. A record that reads is written back and drawn.

#include "FuzzSupport.h"
#include "GuiSaveRecordDefinition.h"
#include "framework/SessionLocal.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/UserInterfaceManagerLocal.h"
#include "support/GuiTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    static koGuiTestBed* bed = [] {
        koGuiTestBed* b = new koGuiTestBed(640, 480);
        b->renderer.recordQuads = false;
        return b;
    }();
    static koUserInterfaceManagerLocal* manager = [] {
        koUserInterfaceManagerLocal* m = new koUserInterfaceManagerLocal();
        m->Init();
        return m;
    }();
    services.files.files[kGuiSaveRecordPath] = kGuiSaveRecordDefinition;
    // The first byte picks the save version: before or from the one that
    // added the hide-cursor item.
    sessLocal.saveVersion = size > 0 && (data[0] & 1) ? 16 : 17;
    koUserInterface* ui = manager->FindGui(kGuiSaveRecordPath, true, true, false);
    if (ui != nullptr) {
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        koTestFile in("record", size > 0 ? bytes.substr(1) : bytes, false);
        if (ui->ReadFromSaveGame(&in)) {
            koTestFile out("again", "", true);
            ui->WriteToSaveGame(&out);
            ui->Redraw(static_cast<int>(size));
        }
        manager->DeAlloc(ui);
    }
    bed->renderer.Clear();
    sessLocal.saveVersion = 0;
    FuzzForgetOutput();
    return 0;
}
