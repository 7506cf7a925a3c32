#ifndef TW_GUI_MARKERWINDOW_H
#define TW_GUI_MARKERWINDOW_H

// The timeline of a recorded play-through: a graph of logged statistics
// drawn into the background image, marker icons from the screenshots beside
// the statistics file, and the time under the cursor; a click chooses a
// marker or a time and hands a command text to the GUI's caller.

#include <cstdint>

#include "gui/Window.h"

struct markerStat_t {
    int16_t stat[4];
};
static_assert(sizeof(markerStat_t) == 8, "a statistics record of the file");

struct markerEntry_t {
    int time;
    const koMaterial* mat;
    koRectangle rect;
    koStr name;  // the material's name: the image's relative path without its extension
};

class koMarkerWindow : public koWindow {
public:
    static constexpr int MAX_STATS = 7200;
    static constexpr int GRAPH_WIDTH = 512;
    static constexpr int GRAPH_HEIGHT = 64;

    koMarkerWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
    ~koMarkerWindow() override;

    int Allocated() override { return koWindow::Allocated(); }
    const char* HandleEvent(const sysEvent_s* event, bool* updateVisuals) override;
    void PostParse() override { koWindow::PostParse(); }
    void Activate(bool activate, koStr& act) override;
    void Draw(int time, float x, float y) override;
    void MouseExit() override { koWindow::MouseExit(); }
    void MouseEnter() override { koWindow::MouseEnter(); }
    const char* RouteMouseCoords(float xd, float yd) override;
    bool ParseInternalVar(const char* name, koParser* src) override;
    virtual koWinVar* GetWinVarByName(const char* varName, bool fixup) {
        return koWindow::GetWinVarByName(varName, fixup, nullptr);
    }
    using koWindow::GetWinVarByName;

    int StatCount() const { return statCount; }
    const markerStat_t& Stat(int i) const { return statRecords[i]; }
    int NumMarkers() const { return markers.Num(); }
    const markerEntry_t& Marker(int i) const { return markers[i]; }
    int ChosenTime() const { return chosenTime; }
    int HoverTime() const { return hoverTime; }

    // Plots into a 512 x 64 image whose rows run bottom to top; pixels off
    // the image are skipped, with a warning unless `warned` is already set
    // (which the warning sets).
    static void Point(int x, int y, uint32_t* out, uint32_t color, bool& warned);
    static void Line(int x1, int y1, int x2, int y2, uint32_t* out, uint32_t color, bool& warned);

private:
    static int64_t PointIndex(int64_t x, int64_t y);
    int MarkerAt(float x, float y) const;
    void SetMarkerText(int time);

    markerStat_t statRecords[MAX_STATS];
    koList<markerEntry_t> markers;
    koStr statData;
    int statCount;
    uint32_t* graphImage;
    const koMaterial* markerMaterial;
    const koMaterial* markerStop;
    koVec4 markerColor;
    int currentMarker;
    int hoverTime;
    int chosenTime;
};

#endif
