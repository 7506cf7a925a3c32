#ifndef TW_GUI_USERINTERFACEMANAGERLOCAL_H
#define TW_GUI_USERINTERFACEMANAGERLOCAL_H

// The GUI system's service object: it owns the one device context and every
// loaded GUI, shares GUIs by file name and purges them at level loads.

#include "gui/DeviceContext.h"
#include "gui/UserInterface.h"
#include "library/List.h"

class koUserInterfaceLocal;

class koUserInterfaceManagerLocal : public koUserInterfaceManager {
public:
    koUserInterfaceManagerLocal();
    ~koUserInterfaceManagerLocal() override;
    koUserInterfaceManagerLocal(const koUserInterfaceManagerLocal&) = delete;
    koUserInterfaceManagerLocal& operator=(const koUserInterfaceManagerLocal&) = delete;

    void Init() override;
    void Shutdown() override;
    bool Touch(const char* name) override;
    void WritePrecacheCommands(koFile* f) override;
    void SetSize(float width, float height) override;
    void BeginLevelLoad() override;
    void EndLevelLoad() override;
    void Reload(bool all) override;
    void ListGuis() const override;
    bool CheckGui(const char* qpath) const override;
    koUserInterface* Alloc() const override;
    void DeAlloc(koUserInterface* gui) override;
    koUserInterface* FindGui(const char* qpath, bool autoLoad = false, bool needInteractive = false,
                             bool forceUnique = false) override;
    koListGUI* AllocListGUI() const override;
    void FreeListGUI(koListGUI* listgui) override;
    void RegisterIcon(const char*, const char*, int, int, int, int) override {}
    koUserInterface* FindDemoGui(const char* qpath) override;

    // Lists kept by the user interfaces themselves.
    void AddGui(koUserInterfaceLocal* gui) { guis.AddUnique(gui); }
    void AddDemoGui(koUserInterfaceLocal* gui) { demoGuis.AddUnique(gui); }
    // Drops a GUI that is going from both lists.
    void Forget(koUserInterfaceLocal* gui);
    int NumGuis() const { return guis.Num(); }
    koUserInterfaceLocal* GetGui(int i) const { return guis[i]; }
    int NumDemoGuis() const { return demoGuis.Num(); }

    koRectangle& ScreenRect() { return screenRect; }
    koDeviceContext& GetDC() { return dc; }

private:
    koRectangle screenRect;
    koDeviceContext dc;
    koList<koUserInterfaceLocal*> guis;
    koList<koUserInterfaceLocal*> demoGuis;
};

extern koUserInterfaceManagerLocal uiManagerLocal;

// True when a material declaration shows this GUI on its surfaces.
bool GuiShownByMaterial(const koUserInterface* gui);

#endif
