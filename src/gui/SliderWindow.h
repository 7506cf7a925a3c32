#ifndef TW_GUI_SLIDERWINDOW_H
#define TW_GUI_SLIDERWINDOW_H

// A thumb on a track between a low and a high value. The value follows a
// cvar (mirrored in the GUI state under the cvar's name), or, as the scroll
// bar of a list or edit window, reports every move to its buddy instead.

#include "gui/Window.h"

class koCVar;

class koSliderWindow : public koWindow {
public:
    koSliderWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
    ~koSliderWindow() override;

    int Allocated() override { return koWindow::Allocated(); }
    koWinVar* GetWinVarByName(const char* varName, bool fixup = false, drawWin_t** owner = nullptr) override;
    const char* HandleEvent(const sysEvent_s* event, bool* updateVisuals) override;
    void PostParse() override;
    void Activate(bool activate, koStr& act) override;
    void Draw(int time, float x, float y) override;
    void DrawBackground(const koRectangle& drawRect) override;
    const char* RouteMouseCoords(float xd, float yd) override;
    void SetBuddy(koWindow* buddy) override { this->buddy = buddy; }
    void RunNamedEvent(const char* eventName) override;
    bool ParseInternalVar(const char* name, koParser* src) override;

    void InitWithDefaults(const char* name, const koRectangle& rect, const koVec4& foreColor,
                          const koVec4& matColor, const char* background, const char* thumbShader,
                          bool vertical, bool scrollbar);
    void SetRange(float low, float high, float step);
    void SetValue(float v) { value = v; }
    float GetValue() const { return value; }
    float GetLow() const { return low; }
    float GetHigh() const { return high; }
    const koRectangle& GetThumbRect() const { return thumbRectangle; }
    float ThumbWidth() const { return thumbWidth; }
    float ThumbHeight() const { return thumbHeight; }
    koCVar* BoundCvar() const { return boundCvar; }

    void InitCvar();
    void UpdateCvar(bool read, bool force = false);
    // Sizes the thumb for a track rectangle; a scroll bar's thumb shrinks as
    // the range grows.
    void CalcThumbMetrics(const koRectangle& track);

    // Decibels to the linear gain a volume slider shows, and back.
    static float DecibelsToLinear(float db);
    static float LinearToDecibels(float v);

private:
    // Tells the buddy, or writes the GUI state and the cvar.
    void Report();
    const char* ChangeResult(float old);

    koWinFloat value;
    float low;
    float high;
    float thumbWidth;
    float thumbHeight;
    float step;
    koRectangle thumbRectangle;
    const koMaterial* thumbMaterial;
    bool vertical;
    bool verticalFlip;
    bool volumeSlider;
    bool scrollbar;
    koWindow* buddy;
    koStr thumbShader;
    koWinStr cvarName;
    koCVar* boundCvar;
    koWinBool liveUpdate;
    koWinStr cvarGroup;
};

#endif
