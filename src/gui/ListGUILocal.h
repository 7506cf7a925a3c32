#ifndef TW_GUI_LISTGUILOCAL_H
#define TW_GUI_LISTGUILOCAL_H

// Text items with identifiers, mirrored into a GUI's state as
// "<name>_item_<i>" keys for a list window of that GUI to show.

#include "gui/UserInterface.h"
#include "library/List.h"
#include "library/Str.h"

class koListGUILocal : protected koList<koStr>, public koListGUI {
public:
    koListGUILocal() : gui(nullptr), water(0), stateUpdates(true) {}

    void Config(koUserInterface* g, const char* name) override;
    void Add(int id, const koStr& s) override;
    bool Del(int id) override;
    void Clear() override;
    int Num() override { return koList<koStr>::Num(); }
    int GetSelection(char* s, int size, int selectionIndex = 0) const override;
    void SetSelection(int sel) override;
    int GetNumSelections() override;
    bool IsConfigured() const override { return gui != nullptr; }
    void SetStateChanges(bool enable) override;
    void Shutdown() override;

private:
    void StateUpdate();

    koUserInterface* gui;
    koStr m_name;
    int water;
    koList<int> ids;
    bool stateUpdates;
};

#endif
