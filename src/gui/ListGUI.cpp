#include "framework/CommonLocal.h"
#include "gui/ListGUILocal.h"
#include "library/Dict.h"

void koListGUILocal::StateUpdate() {
    if (!stateUpdates || gui == nullptr) {
        return;
    }
    const int num = koList<koStr>::Num();
    for (int i = 0; i < num; i++) {
        gui->SetStateString(va("%s_item_%i", m_name.c_str(), i), (*this)[i].c_str());
    }
    for (int i = num; i < water; i++) {
        gui->SetStateString(va("%s_item_%i", m_name.c_str(), i), "");
    }
    water = num;
    gui->StateChanged(com_frameTime);
}

void koListGUILocal::Config(koUserInterface* g, const char* name) {
    gui = g;
    m_name = name;
}

void koListGUILocal::Add(int id, const koStr& s) {
    const int i = ids.FindIndex(id);
    if (i == -1) {
        Append(s);
        ids.Append(id);
    } else {
        (*this)[i] = s;
    }
    StateUpdate();
}

bool koListGUILocal::Del(int id) {
    const int i = ids.FindIndex(id);
    if (i == -1) {
        return false;
    }
    ids.RemoveIndex(i);
    RemoveIndex(i);
    StateUpdate();
    return true;
}

void koListGUILocal::Clear() {
    ids.Clear();
    koList<koStr>::Clear();
    if (gui != nullptr) {
        StateUpdate();
    }
}

int koListGUILocal::GetSelection(char* s, int size, int selectionIndex) const {
    if (s != nullptr && size > 0) {
        s[0] = '\0';
    }
    // Mends a fault: a list never configured, or a selection key holding a
    // negative row other than -1, read through a null GUI or before the
    // identifiers.
    if (gui == nullptr) {
        return -1;
    }
    const int pos = gui->State().GetInt(va("%s_sel_%i", m_name.c_str(), selectionIndex), "-1");
    if (pos == -1 || pos < 0 || pos >= ids.Num()) {
        return -1;
    }
    if (s != nullptr && size > 0) {
        koStr::Copynz(s, gui->State().GetText(va("%s_item_%i", m_name.c_str(), pos), ""), size);
    }
    // The selected identifier is published for the list window's scripts.
    gui->SetStateInt(va("%s_selid_0", m_name.c_str()), ids[pos]);
    return ids[pos];
}

void koListGUILocal::SetSelection(int sel) {
    // Mends a fault: a list never configured wrote through a null GUI.
    if (gui == nullptr) {
        return;
    }
    gui->SetStateInt(va("%s_sel_0", m_name.c_str()), sel);
    StateUpdate();
}

int koListGUILocal::GetNumSelections() {
    return gui != nullptr ? gui->State().GetInt(va("%s_numsel", m_name.c_str()), "0") : 0;
}

void koListGUILocal::SetStateChanges(bool enable) {
    stateUpdates = enable;
    StateUpdate();
}

void koListGUILocal::Shutdown() {
    gui = nullptr;
    m_name.Clear();
    Clear();
}
