/*
 * Holds the rows, the selection and the scroll position of a list in one koWindow subclass, so
 * that event handling, drawing and buddy updates share them. The column settings are kept twice,
 * as text members and as the listTab_t entries of tabInfo. FitRows, RowAt and CommonTail take the
 * row height as an argument, so one result of RowHeight can serve a whole event or draw.
 */
#ifndef TW_GUI_LISTWINDOW_H
#define TW_GUI_LISTWINDOW_H

// A scrollable list of rows read from the GUI state under keys made from the
// list's name, optionally split into text and icon columns; the selection
// goes back into the state.

#include "gui/Window.h"
#include "library/HashTable.h"
#include "library/math/Vector.h"

class koSliderWindow;

struct listTab_t {
    int x;
    int w;
    int align;
    int valign;
    int type;
    koVec2 iconSize;
    float iconVOffset;
    float textScale;
};

class koListWindow : public koWindow {
public:
    koListWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
    ~koListWindow() override;

    int Allocated() override { return koWindow::Allocated(); }
    // Default arguments come from the static type at the call, not from the override that runs, so
    // these have to match those of the base class for both kinds of call to mean the same.
    koWinVar* GetWinVarByName(const char* varName, bool fixup = false, drawWin_t** owner = nullptr) override {
        return koWindow::GetWinVarByName(varName, fixup, owner);
    }
    const char* HandleEvent(const sysEvent_s* event, bool* updateVisuals) override;
    void PostParse() override;
    void Activate(bool activate, koStr& act) override;
    void Draw(int time, float x, float y) override;
    void HandleBuddyUpdate(koWindow* buddy) override;
    void StateChanged(bool redraw) override;
    bool ParseInternalVar(const char* name, koParser* src) override;

    void SetCurrentSel(int index);
    void ClearSelection(int index);
    void UpdateList();
    void InitScroller(bool horizontal);

    int FirstRow() const { return firstRow; }
    int NumItems() const { return items.Num(); }
    const koStr& Item(int i) const { return items[i]; }
    // Hands out the live list, not a copy: a caller that loops over it while the selection changes
    // sees the change.
    const koList<int>& Selection() const { return selection; }
    const koList<listTab_t>& Tabs() const { return tabInfo; }
    koSliderWindow* ScrollBar() const { return scrollBar; }

private:
    // Not const, so the const methods FitRows and RowAt can't call it and get the height from
    // their caller.
    float RowHeight();
    int FitRows(float rowHeight) const;
    int RowAt(float cursorY, float rowHeight) const;
    bool InScrollBar(float x, float y) const;
    void WriteSelection();
    // Keeps the current row shown after a change of selection.
    void CommonTail(bool clicked, bool ctrl, bool* updateVisuals, float rowHeight);

    koList<listTab_t> tabInfo;
    int firstRow;
    float scrollBarSize;
    bool horizontal;
    koStr tabStopsText;
    koStr tabAlignsText;
    koStr tabVAlignsText;
    koStr tabTypesText;
    koStr tabTextScalesText;
    koStr tabIconSizesText;
    koStr tabIconVOffsetsText;
    koHashTable<const koMaterial*> iconMaterialTable;
    bool multipleSel;
    koList<koStr> items;
    koSliderWindow* scrollBar;
    koList<int> selection;
    koStr listName;
    int lastClickTime;
    int lastTypeTime;
    koStr typeAhead;
    koStr eventResult;
};

#endif
