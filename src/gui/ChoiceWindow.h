#ifndef TW_GUI_CHOICEWINDOW_H
#define TW_GUI_CHOICEWINDOW_H

// Shows one of a list of choices and steps through them; the choice (its
// index or its value text) can follow a cvar and a GUI state key.

#include "gui/Window.h"

class koCVar;

class koChoiceWindow : public koWindow {
public:
    koChoiceWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
    ~koChoiceWindow() override;

    int Allocated() override { return koWindow::Allocated(); }
    koWinVar* GetWinVarByName(const char* varName, bool fixup = false, drawWin_t** owner = nullptr) override;
    const char* HandleEvent(const sysEvent_s* event, bool* updateVisuals) override;
    void PostParse() override;
    void Activate(bool activate, koStr& act) override;
    void Draw(int time, float x, float y) override;
    void RunNamedEvent(const char* eventName) override;
    bool ParseInternalVar(const char* name, koParser* src) override;

    int CurrentChoice() const { return currentChoice; }
    int NumChoices() const { return choiceList.Num(); }
    const koStr& Choice(int i) const { return choiceList[i]; }
    int NumValues() const { return valueList.Num(); }
    const koStr& Value(int i) const { return valueList[i]; }

    void UpdateChoicesAndVals();
    void UpdateChoice();

private:
    void InitVars();
    void UpdateVars(bool read, bool force = false);
    void ValidateChoice();
    // Makes the value list as long as the choice list.
    void PadValues();
    void WriteValue();

    int currentChoice;
    int choiceType;
    koStr lastChoicesText;
    koWinStr choicesVar;
    koStr lastValuesText;
    koWinStr valuesVar;
    koList<koStr> choiceList;
    koList<koStr> valueList;
    koWinStr guiVar;
    koWinStr cvarVar;
    koCVar* boundCvar;
    koMultiWinVar syncVars;
    koWinBool liveUpdate;
    koWinStr updateGroup;
};

#endif
