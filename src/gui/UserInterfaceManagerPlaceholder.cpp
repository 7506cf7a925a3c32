// Replaced by the GUI system's manager (window trees, scripts and the device context).
#include "gui/UserInterface.h"

// Answers each call without doing anything, so code can call through uiManager before another
// manager is set. Loads and checks report false, and allocations and lookups give null, which
// callers must be ready for.
class koUserInterfaceManagerPlaceholder : public koUserInterfaceManager {
public:
    void Init() override {}
    void Shutdown() override {}
    bool Touch(const char*) override { return false; }
    void WritePrecacheCommands(koFile*) override {}
    void SetSize(float, float) override {}
    void BeginLevelLoad() override {}
    void EndLevelLoad() override {}
    void Reload(bool) override {}
    void ListGuis() const override {}
    bool CheckGui(const char*) const override { return false; }
    koUserInterface* Alloc() const override { return nullptr; }
    void DeAlloc(koUserInterface*) override {}
    koUserInterface* FindGui(const char*, bool, bool, bool) override { return nullptr; }
    koListGUI* AllocListGUI() const override { return nullptr; }
    void FreeListGUI(koListGUI*) override {}
    koUserInterface* FindDemoGui(const char*) override { return nullptr; }
};

static koUserInterfaceManagerPlaceholder uiManagerPlaceholder;
// The address is a constant, so the pointer is already set while static objects in other files are
// being constructed.
koUserInterfaceManager* uiManager = &uiManagerPlaceholder;
