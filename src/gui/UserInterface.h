#ifndef TW_GUI_USERINTERFACE_H
#define TW_GUI_USERINTERFACE_H

class koFile;
class koUserInterface;
class koListGUI;

// The GUI manager's interface, shared with the game module: the slot order is
// a binary interface.
class koUserInterfaceManager {
public:
    virtual ~koUserInterfaceManager() {}
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    virtual bool Touch(const char* name) = 0;
    virtual void WritePrecacheCommands(koFile* f) = 0;
    virtual void SetSize(float width, float height) = 0;
    virtual void BeginLevelLoad() = 0;
    virtual void EndLevelLoad() = 0;
    virtual void Reload(bool all) = 0;
    virtual void ListGuis() const = 0;
    virtual bool CheckGui(const char* qpath) const = 0;
    virtual koUserInterface* Alloc() const = 0;
    virtual void DeAlloc(koUserInterface* gui) = 0;
    virtual koUserInterface* FindGui(const char* qpath, bool autoLoad = false, bool needInteractive = false,
                                     bool forceUnique = false) = 0;
    virtual koListGUI* AllocListGUI() const = 0;
    virtual void FreeListGUI(koListGUI* listgui) = 0;
    virtual void RegisterIcon(const char*, const char*, int, int, int, int) {}
    virtual koUserInterface* FindDemoGui(const char* qpath) = 0;
};

extern koUserInterfaceManager* uiManager;

#endif
