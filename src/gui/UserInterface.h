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
    // The file name the GUI was loaded from; "" before InitFromFile.
    virtual const char* Name() const = 0;                                                     // 2
    // The desktop's comment text; "" without a desktop.
    virtual const char* Comment() const = 0;                                                  // 3
    // Whether the GUI takes input (its desktop has interactive windows and the state does not say
    // "noninteractive").
    virtual bool IsInteractive() const = 0;                                                   // 4
    // Sets whether the GUI takes input, until the next StateChanged decides again.
    virtual void SetInteractive(bool interactive) = 0;                                        // 5
    // Whether the GUI is marked unique (FindGui marks the ones it loads for needInteractive); false until
    // marked.
    virtual bool IsUniqued() const = 0;                                                       // 6
    // Marks the GUI unique or not.
    virtual void SetUniqued(bool uniqued) = 0;                                                // 7
    // Loads the GUI from path (rebuild: parse again even when loaded; cache is not used); false for an
    // empty path or a file that does not load, after which the GUI has a plain desktop.
    virtual bool InitFromFile(const char* path, bool rebuild = true, bool cache = true) = 0;  // 8
    // Passes an input event at time (ms) to the windows; the command text the event produced, "" for none;
    // updateVisuals, when given, is set when the GUI must be drawn again.
    virtual const char* HandleEvent(const sysEvent_s* event, int time,
                                    bool* updateVisuals = nullptr) = 0;                             // 9
    // Runs the named event of every window; nothing without a desktop.
    virtual void HandleNamedEvent(const char* name) = 0;                                            // 10
    // Returns text unchanged.
    virtual const char* Translate(const char* text) = 0;                                            // 11
    // Runs the windows' onStartup scripts once loaded; nothing without a desktop.
    virtual void CallStartup() = 0;                                                                 // 12
    // Draws the GUI at time (ms) in the 640 x 480 virtual screen, first running its time events; nothing
    // without a desktop or while it loads.
    virtual void Redraw(int time) = 0;                                                              // 13
    // Draws the mouse cursor at CursorX, CursorY; nothing without a device context.
    virtual void DrawCursor() = 0;                                                                  // 14
    // The GUI's state dictionary, which window expressions read.
    virtual const koDict& State() const = 0;                                                        // 15
    // Removes key from the state; nothing when absent.
    virtual void DeleteStateVar(const char* key) = 0;                                               // 16
    // Sets key in the state to value (null counts as "").
    virtual void SetStateString(const char* key, const char* value) = 0;                            // 17
    // Sets key in the state to "1" or "0".
    virtual void SetStateBool(const char* key, bool value) = 0;                                     // 18
    // Sets key in the state to the number.
    virtual void SetStateInt(const char* key, int value) = 0;                                       // 19
    // Sets key in the state to the number.
    virtual void SetStateFloat(const char* key, float value) = 0;                                   // 20
    // Does nothing.
    virtual void SetStateVec4(const char* key, const koVec4& value) = 0;                            // 21
    // The light colour a render window of the GUI publishes; all zero when none does.
    virtual koVec4 GetLightColor() = 0;                                                             // 22
    // The state text of key; defaultString when absent.
    virtual const char* GetStateString(const char* key, const char* defaultString = "") const = 0;  // 23
    // Whether the state's key (defaultString when absent) reads as a number other than 0.
    virtual bool GetStateBool(const char* key, const char* defaultString = "0") const = 0;          // 24
    // The state's key read as an integer (defaultString when absent).
    virtual int GetStateInt(const char* key, const char* defaultString = "0") const = 0;            // 25
    // The state's key read as a float (defaultString when absent).
    virtual float GetStateFloat(const char* key, const char* defaultString = "0") const = 0;        // 26
    // The top window; null before a GUI is loaded.
    virtual koWindow* GetDesktop() const = 0;                                                       // 27
    // Lets the windows take up changed state at time (ms), redrawing when asked, and decides again whether
    // the GUI takes input.
    virtual void StateChanged(int time, bool redraw = false) = 0;                                   // 28
    // Shows (true) or hides the GUI at time (ms), running its onActivate or onDeactivate scripts; the command
    // text they produced, "" without a desktop.
    virtual const char* Activate(bool activate, int time) = 0;                                      // 29
    // Runs the windows' onTrigger scripts at time (ms); nothing without a desktop.
    virtual void Trigger(int time) = 0;                                                             // 30
    // Writes the state, the windows and the pending command texts into f; true.
    virtual bool WriteToSaveGame(koFile* f) const = 0;                                              // 31
    // Restores what WriteToSaveGame wrote; false, with a warning, for a record cut short or damaged.
    virtual bool ReadFromSaveGame(koFile* f) = 0;                                                   // 32
    // Writes, for each window bound to a command, the names of the keys bound to it into the state.
    virtual void SetKeyBindingNames() = 0;                                                          // 33
    // Moves the cursor to x, y of the virtual screen, kept inside the cursor bounds (0 to 640, 0 to 480 by
    // default).
    virtual void SetCursor(float x, float y) = 0;                                                   // 34
    // The cursor's x in the virtual screen.
    virtual float CursorX() = 0;                                                                    // 35
    // The cursor's y in the virtual screen.
    virtual float CursorY() = 0;                                                                    // 36
    // Restores the GUI's state and windows from a render demo.
    virtual void ReadFromDemoFile(koDemoFile* f) = 0;                                               // 37
    // Writes the GUI's state and windows into a render demo.
    virtual void WriteToDemoFile(koDemoFile* f) = 0;                                                // 38
};

// A list of text items mirrored into a GUI's state under a name; the slot
// order is a binary interface.
class koListGUI {
public:
    virtual ~koListGUI() {}                                                         // 0, 1
    // Mirrors the list into gui's state as name_item_0, name_item_1, ...; a list not configured keeps its
    // items to itself.
    virtual void Config(koUserInterface* gui, const char* name) = 0;                // 2
    // Adds text under id, or replaces the text of an id already there, and mirrors the list.
    virtual void Add(int id, const koStr& text) = 0;                                // 3
    // Removes the item of id and mirrors the list; false when there is none.
    virtual bool Del(int id) = 0;                                                   // 4
    // Removes every item and, when configured, clears the mirrored items.
    virtual void Clear() = 0;                                                       // 5
    // How many items the list holds.
    virtual int Num() = 0;                                                          // 6
    // The id of the selectionIndex-th selected item, its text copied into s (size bytes, terminated); -1 with
    // s empty when nothing is selected or the list is not configured.
    virtual int GetSelection(char* s, int size, int selectionIndex = 0) const = 0;  // 7
    // Selects the item at position sel in the GUI's state; nothing when not configured.
    virtual void SetSelection(int sel) = 0;                                         // 8
    // How many items the GUI reports selected; 0 when not configured.
    virtual int GetNumSelections() = 0;                                             // 9
    // Whether Config gave the list a GUI.
    virtual bool IsConfigured() const = 0;                                          // 10
    // Whether changes are mirrored into the GUI's state; turning it on mirrors at once.
    virtual void SetStateChanges(bool enable) = 0;                                  // 11
    // Forgets the GUI and the name and removes every item.
    virtual void Shutdown() = 0;                                                    // 12
};

// The GUI manager's interface, shared with the game module: the slot order is
// a binary interface.
class koUserInterfaceManager {
public:
    virtual ~koUserInterfaceManager() {}
    // Starts the device context GUIs draw through, with a 640 x 480 screen.
    virtual void Init() = 0;
    // Frees every GUI it loaded and the device context.
    virtual void Shutdown() = 0;
    // Loads the named GUI (for precaching); false, freeing it again, when it does not load.
    virtual bool Touch(const char* name) = 0;
    // Prints and writes into f (when not null) a "touchGui" line for every loaded GUI.
    virtual void WritePrecacheCommands(koFile* f) = 0;
    // The size of the screen GUIs are drawn to, in virtual-screen units; sizes not above 0 keep the previous
    // screen.
    virtual void SetSize(float width, float height) = 0;
    // Marks every GUI but the menus unused, so the level load decides which stay.
    virtual void BeginLevelLoad() = 0;
    // Frees the GUIs the level did not use and no material shows.
    virtual void EndLevelLoad() = 0;
    // Loads again every GUI whose file changed since it was loaded, or every GUI when all.
    virtual void Reload(bool all) = 0;
    // Prints each loaded GUI's size, users and name, then the totals.
    virtual void ListGuis() const = 0;
    // Whether the GUI file qpath can be opened.
    virtual bool CheckGui(const char* qpath) const = 0;
    // A new empty GUI of this manager; never null.
    virtual koUserInterface* Alloc() const = 0;
    // Frees a GUI this manager loaded; null and others are ignored.
    virtual void DeAlloc(koUserInterface* gui) = 0;
    // The loaded GUI qpath (case ignored) when it may be shared (forceUnique, or neither it nor the caller
    // is interactive); else, with autoLoad, a newly loaded one; null when not found or it does not load.
    virtual koUserInterface* FindGui(const char* qpath, bool autoLoad = false, bool needInteractive = false,
                                     bool forceUnique = false) = 0;
    // A new list, owned by the caller until FreeListGUI; never null.
    virtual koListGUI* AllocListGUI() const = 0;
    // Frees a list AllocListGUI made; null is ignored.
    virtual void FreeListGUI(koListGUI* listgui) = 0;
    // Does nothing.
    virtual void RegisterIcon(const char*, const char*, int, int, int, int) {}
    // The GUI a render demo being played loaded under qpath (case ignored); null when none.
    virtual koUserInterface* FindDemoGui(const char* qpath) = 0;
};

// The GUI manager, filled at start-up by UI_InstallManager (null before).
extern koUserInterfaceManager* uiManager;
void UI_InstallManager();

#endif
