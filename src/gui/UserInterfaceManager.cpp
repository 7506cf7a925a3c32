/*
 * Keeps the loaded GUIs and the demo GUIs in two lists and serves callers that find, load, share,
 * reload and free them. A GUI is pointed at this manager before it loads, and once loaded it
 * belongs to the GUI list. A level change takes two calls: BeginLevelLoad zeroes the reference
 * counts of GUIs outside the menus, FindGui counts up those asked for again, and EndLevelLoad
 * frees what is still at zero.
 */
#include <cstdio>
#include <memory>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "gui/ListGUILocal.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/UserInterfaceManagerLocal.h"
#include "gui/Window.h"

koCVar ui_aspectCorrection("ui_aspectCorrection", "1", CVF_BOOL | CVF_GUI | CVF_ARCHIVE,
                           "preserve classic 4:3 layout for 2D UI (menu, HUD, console, loading/init); 0 = "
                           "stretch to full 2D viewport",
                           koCmdSystem::ArgCompletion_Boolean);

koUserInterfaceManagerLocal uiManagerLocal;

// Calls made through uiManager before this runs reach the object the pointer started with, not
// this manager.
void UI_InstallManager() {
    uiManager = &uiManagerLocal;
}

koUserInterfaceManagerLocal::koUserInterfaceManagerLocal() : guis(16), demoGuis(16) {}

koUserInterfaceManagerLocal::~koUserInterfaceManagerLocal() {
    // The GUIs are freed by Shutdown; at program exit only the lists go, and
    // a GUI freed later must not find this manager's lists.
    for (int i = 0; i < guis.Num(); i++) {
        guis[i]->SetManager(nullptr);
    }
    for (int i = 0; i < demoGuis.Num(); i++) {
        demoGuis[i]->SetManager(nullptr);
    }
    guis.Clear();
    demoGuis.Clear();
}

void koUserInterfaceManagerLocal::Init() {
    screenRect = koRectangle(0.0f, 0.0f, 640.0f, 480.0f);
    dc.Init();
}

// Each loop ends only because a GUI's destructor shortens the list it was read from. The device
// context is shut down last, after the windows that draw through it are gone.
void koUserInterfaceManagerLocal::Shutdown() {
    while (guis.Num() > 0) {
        delete guis[guis.Num() - 1];  // the destructor leaves the list
    }
    while (demoGuis.Num() > 0) {
        delete demoGuis[demoGuis.Num() - 1];
    }
    guis.Clear();
    demoGuis.Clear();
    dc.Shutdown();
}

void koUserInterfaceManagerLocal::Forget(koUserInterfaceLocal* gui) {
    guis.Remove(gui);
    demoGuis.Remove(gui);
}

bool koUserInterfaceManagerLocal::Touch(const char* name) {
    // Mends a fault: a GUI that did not load (an empty name, or a definition
    // that raised an error) is in no list and leaked.
    std::unique_ptr<koUserInterfaceLocal> gui(static_cast<koUserInterfaceLocal*>(Alloc()));
    if (!gui->InitFromFile(name, true, true)) {
        return false;
    }
    gui.release();  // the GUI list owns it now
    return true;
}

void koUserInterfaceManagerLocal::WritePrecacheCommands(koFile* f) {
    for (int i = 0; i < guis.Num(); i++) {
        char str[1024];
        std::snprintf(str, sizeof(str), "touchGui %s\n", guis[i]->Name());
        // The text goes through "%s" so that a percent sign in a GUI's name is not read as a
        // format.
        common->Printf("%s", str);
        if (f != nullptr) {
            f->Printf("%s", str);
        }
    }
}

void koUserInterfaceManagerLocal::SetSize(float width, float height) {
    // A width or height of zero or less leaves the screen rectangle as it was, though the device
    // context is still given both values.
    if (width > 0.0f && height > 0.0f) {
        screenRect = koRectangle(0.0f, 0.0f, width, height);
    }
    dc.SetSize(width, height);
}

void koUserInterfaceManagerLocal::BeginLevelLoad() {
    for (int i = 0; i < guis.Num(); i++) {
        koWindow* desktop = guis[i]->GetDesktop();
        // Menu GUIs keep their counts and so outlive the level change. A GUI without a desktop is
        // treated as not being a menu.
        if (desktop == nullptr || (desktop->GetFlags() & WIN_MENUGUI) == 0) {
            guis[i]->SetRefs(0);
        }
    }
}

void koUserInterfaceManagerLocal::EndLevelLoad() {
    // The index moves on only past a GUI that stays, since removing one brings the next GUI into
    // the same slot.
    for (int i = 0; i < guis.Num();) {
        koUserInterfaceLocal* gui = guis[i];
        // A material may hold a pointer to a GUI that nobody counts, so such a GUI is kept even at
        // zero references.
        if (gui->GetRefs() != 0 || GuiShownByMaterial(gui)) {
            i++;
            continue;
        }
        guis.RemoveIndex(i);
        delete gui;
    }
}

void koUserInterfaceManagerLocal::Reload(bool all) {
    // Only the GUIs present at the start are looked at, each once. Mends a
    // fault: a GUI freed while another reloaded was still visited.
    koList<koUserInterfaceLocal*> present = guis;
    for (int i = 0; i < present.Num(); i++) {
        koUserInterfaceLocal* gui = present[i];
        if (guis.FindIndex(gui) < 0) {
            continue;
        }
        int64_t stamp = 0;
        if (!all) {
            fileSystem->ReadFile(gui->Name(), nullptr, &stamp);
        }
        if (all || stamp > gui->GetFileTime()) {
            // Name() points into the GUI's own string, which the load may rewrite, so a copy is
            // passed in and printed afterwards.
            const koStr source = gui->Name();
            gui->InitFromFile(source.c_str(), true, true);
            common->Printf("reloading %s.\n", source.c_str());
        }
    }
}

void koUserInterfaceManagerLocal::ListGuis() const {
    common->Printf("\n   size   refs   name\n");
    size_t total = 0;
    int copies = 0;
    int unique = 0;
    for (int i = 0; i < guis.Num(); i++) {
        koUserInterfaceLocal* gui = guis[i];
        const int size = gui->Size();
        total += static_cast<size_t>(size);
        // The split follows the interactive flag, not IsUniqued. A size of 2048 bytes prints as
        // 2.0k.
        if (gui->IsInteractive()) {
            unique++;
        } else {
            copies++;
        }
        const int transitions = gui->GetDesktop() != nullptr ? gui->GetDesktop()->NumTransitions() : 0;
        common->Printf("%6.1fk %4i (%s) %s ( %i transitions )\n", size / 1024.0f, gui->GetRefs(),
                       gui->IsInteractive() ? "unique" : "copy", gui->Name(), transitions);
    }
    common->Printf("===========\n  %i total Guis ( %i copies, %i unique ), %.2f total Mbytes", guis.Num(),
                   copies, unique, total / (1024.0f * 1024.0f));
}

bool koUserInterfaceManagerLocal::CheckGui(const char* qpath) const {
    koFile* file = fileSystem->OpenFileRead(qpath, true, nullptr);
    if (file != nullptr) {
        fileSystem->CloseFile(file);
        return true;
    }
    return false;
}

// The caller owns the result until a successful load puts it in the GUI list. The cast is needed
// because this method is const while the GUI keeps a pointer it can change the manager through.
koUserInterface* koUserInterfaceManagerLocal::Alloc() const {
    koUserInterfaceLocal* gui = new koUserInterfaceLocal();
    gui->SetManager(const_cast<koUserInterfaceManagerLocal*>(this));
    return gui;
}

// Frees a GUI whatever its reference count, but only one in the main list; another pointer, such
// as a demo GUI's, is left alone.
void koUserInterfaceManagerLocal::DeAlloc(koUserInterface* gui) {
    if (gui == nullptr) {
        return;
    }
    for (int i = 0; i < guis.Num(); i++) {
        if (guis[i] == gui) {
            guis.RemoveIndex(i);
            delete static_cast<koUserInterfaceLocal*>(gui);
            return;
        }
    }
}

koUserInterface* koUserInterfaceManagerLocal::FindGui(const char* qpath, bool autoLoad, bool needInteractive,
                                                      bool forceUnique) {
    if (qpath == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < guis.Num(); i++) {
        koUserInterfaceLocal* gui = guis[i];
        if (koStr::Icmp(gui->Name(), qpath) == 0) {
            // A loaded GUI is shared when the caller forces it, or when neither the caller nor the
            // GUI is interactive. Otherwise the search stops at this first match and a second GUI
            // of the same name is loaded.
            if (forceUnique || (!needInteractive && !gui->IsInteractive())) {
                gui->AddRef();
                return gui;
            }
            break;
        }
    }
    // Null here can also mean that a GUI of that name is loaded but could not be shared.
    if (!autoLoad) {
        return nullptr;
    }
    // Mends a fault: a copy whose definition raised an error leaked.
    std::unique_ptr<koUserInterfaceLocal> gui(static_cast<koUserInterfaceLocal*>(Alloc()));
    if (!gui->InitFromFile(qpath, true, true)) {
        return nullptr;
    }
    gui->SetUniqued(forceUnique ? false : needInteractive);
    return gui.release();  // the GUI list owns it now
}

koListGUI* koUserInterfaceManagerLocal::AllocListGUI() const {
    return new koListGUILocal();
}

void koUserInterfaceManagerLocal::FreeListGUI(koListGUI* listgui) {
    delete listgui;
}

// Neither loads a GUI nor adds a reference to the one it returns.
koUserInterface* koUserInterfaceManagerLocal::FindDemoGui(const char* qpath) {
    for (int i = 0; i < demoGuis.Num(); i++) {
        if (koStr::Icmp(demoGuis[i]->Name(), qpath) == 0) {
            return demoGuis[i];
        }
    }
    return nullptr;
}
