#ifndef TW_GUI_USERINTERFACE_H
#define TW_GUI_USERINTERFACE_H

class koDemoFile;
class koDict;
class koFile;
class koStr;
class koVec4;
class koWindow;
struct sysEvent_s;

// One loaded GUI as the session, the renderer and the game module see it:
// the slot order is a binary interface.
class koUserInterface {
public:
    virtual ~koUserInterface() {}                                                             // 0, 1
    virtual const char* Name() const = 0;                                                     // 2
    virtual const char* Comment() const = 0;                                                  // 3
    virtual bool IsInteractive() const = 0;                                                   // 4
    virtual void SetInteractive(bool interactive) = 0;                                        // 5
    virtual bool IsUniqued() const = 0;                                                       // 6
    virtual void SetUniqued(bool uniqued) = 0;                                                // 7
    virtual bool InitFromFile(const char* path, bool rebuild = true, bool cache = true) = 0;  // 8
    virtual const char* HandleEvent(const sysEvent_s* event, int time,
                                    bool* updateVisuals = nullptr) = 0;                             // 9
    virtual void HandleNamedEvent(const char* name) = 0;                                            // 10
    virtual const char* Translate(const char* text) = 0;                                            // 11
    virtual void CallStartup() = 0;                                                                 // 12
    virtual void Redraw(int time) = 0;                                                              // 13
    virtual void DrawCursor() = 0;                                                                  // 14
    virtual const koDict& State() const = 0;                                                        // 15
    virtual void DeleteStateVar(const char* key) = 0;                                               // 16
    virtual void SetStateString(const char* key, const char* value) = 0;                            // 17
    virtual void SetStateBool(const char* key, bool value) = 0;                                     // 18
    virtual void SetStateInt(const char* key, int value) = 0;                                       // 19
    virtual void SetStateFloat(const char* key, float value) = 0;                                   // 20
    virtual void SetStateVec4(const char* key, const koVec4& value) = 0;                            // 21
    virtual koVec4 GetLightColor() = 0;                                                             // 22
    virtual const char* GetStateString(const char* key, const char* defaultString = "") const = 0;  // 23
    virtual bool GetStateBool(const char* key, const char* defaultString = "0") const = 0;          // 24
    virtual int GetStateInt(const char* key, const char* defaultString = "0") const = 0;            // 25
    virtual float GetStateFloat(const char* key, const char* defaultString = "0") const = 0;        // 26
    virtual koWindow* GetDesktop() const = 0;                                                       // 27
    virtual void StateChanged(int time, bool redraw = false) = 0;                                   // 28
    virtual const char* Activate(bool activate, int time) = 0;                                      // 29
    virtual void Trigger(int time) = 0;                                                             // 30
    virtual bool WriteToSaveGame(koFile* f) const = 0;                                              // 31
    virtual bool ReadFromSaveGame(koFile* f) = 0;                                                   // 32
    virtual void SetKeyBindingNames() = 0;                                                          // 33
    virtual void SetCursor(float x, float y) = 0;                                                   // 34
    virtual float CursorX() = 0;                                                                    // 35
    virtual float CursorY() = 0;                                                                    // 36
    virtual void ReadFromDemoFile(koDemoFile* f) = 0;                                               // 37
    virtual void WriteToDemoFile(koDemoFile* f) = 0;                                                // 38
};

// A list of text items mirrored into a GUI's state under a name; the slot
// order is a binary interface.
class koListGUI {
public:
    virtual ~koListGUI() {}                                                         // 0, 1
    virtual void Config(koUserInterface* gui, const char* name) = 0;                // 2
    virtual void Add(int id, const koStr& text) = 0;                                // 3
    virtual bool Del(int id) = 0;                                                   // 4
    virtual void Clear() = 0;                                                       // 5
    virtual int Num() = 0;                                                          // 6
    virtual int GetSelection(char* s, int size, int selectionIndex = 0) const = 0;  // 7
    virtual void SetSelection(int sel) = 0;                                         // 8
    virtual int GetNumSelections() = 0;                                             // 9
    virtual bool IsConfigured() const = 0;                                          // 10
    virtual void SetStateChanges(bool enable) = 0;                                  // 11
    virtual void Shutdown() = 0;                                                    // 12
};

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
