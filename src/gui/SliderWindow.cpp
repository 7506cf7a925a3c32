// The slider window: thumb metrics, dragging, stepping and the cvar binding.

#include "gui/SliderWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/KeyInput.h"
#include "gui/CvarGroupEvent.h"
#include "gui/GuiMaterials.h"
#include "gui/UserInterfaceLocal.h"
#include "library/Parser.h"
#include "sys/Sys.h"

constexpr int SCRIPT_ON_SLIDER_CHANGE = 17;

// The range defaults to 0 to 100 in steps of 1. With neither a cvar nor a buddy the slider draws
// nothing, so one of them has to be set before it shows.
koSliderWindow::koSliderWindow(koDeviceContext* d, koUserInterfaceLocal* g) : koWindow(d, g) {
    value = 0.0f;
    low = 0.0f;
    high = 100.0f;
    thumbWidth = 0.0f;
    thumbHeight = 0.0f;
    step = 1.0f;
    thumbMaterial = guiMaterials != nullptr ? guiMaterials->Find("_default") : nullptr;
    vertical = false;
    verticalFlip = false;
    volumeSlider = false;
    scrollbar = false;
    buddy = nullptr;
    boundCvar = nullptr;
    liveUpdate = true;
}

koSliderWindow::~koSliderWindow() {}

// Only these four can be reached by name at run time. The range and the step are plain members,
// set while parsing or through SetRange.
koWinVar* koSliderWindow::GetWinVarByName(const char* varName, bool fixup, drawWin_t** owner) {
    return LookupWinVar(
        varName,
        {{"value", &value}, {"cvar", &cvarName}, {"liveUpdate", &liveUpdate}, {"cvarGroup", &cvarGroup}},
        fixup, owner);
}

bool koSliderWindow::ParseInternalVar(const char* varName, koParser* src) {
    if (koStr::Icmp(varName, "stepsize") == 0 || koStr::Icmp(varName, "step") == 0) {
        step = src->ParseFloat();
        return true;
    }
    if (koStr::Icmp(varName, "low") == 0) {
        low = src->ParseFloat();
        return true;
    }
    if (koStr::Icmp(varName, "high") == 0) {
        high = src->ParseFloat();
        return true;
    }
    if (koStr::Icmp(varName, "vertical") == 0) {
        vertical = src->ParseBool();
        return true;
    }
    if (koStr::Icmp(varName, "verticalflip") == 0) {
        verticalFlip = src->ParseBool();
        return true;
    }
    if (koStr::Icmp(varName, "volumeslider") == 0) {
        volumeSlider = src->ParseBool();
        return true;
    }
    if (koStr::Icmp(varName, "scrollbar") == 0) {
        scrollbar = src->ParseBool();
        return true;
    }
    if (koStr::Icmp(varName, "thumbshader") == 0) {
        ParseString(src, thumbShader);
        // Registers the material for the level now rather than at first draw.
        GUI_FindMaterial(thumbShader.c_str());
        return true;
    }
    return koWindow::ParseInternalVar(varName, src);
}

// Sets up a slider directly from arguments, without the parsed thumbShader that PostParse relies
// on. It grants WIN_HOLDCAPTURE but not WIN_CANFOCUS, and leaves the range to SetRange.
void koSliderWindow::InitWithDefaults(const char* winName, const koRectangle& r, const koVec4& fore,
                                      const koVec4& mat, const char* back, const char* thumb, bool vert,
                                      bool scroll) {
    SetInitialState(winName);
    rect = r;
    foreColor = fore;
    matColor = mat;
    thumbMaterial = GUI_FindMaterial(thumb);
    if (thumbMaterial != nullptr) {
        // A negative image size counts as 0, so the track arithmetic does not grow the track.
        thumbWidth = static_cast<float>(std::max(0, guiMaterials->ImageWidth(thumbMaterial)));
        thumbHeight = static_cast<float>(std::max(0, guiMaterials->ImageHeight(thumbMaterial)));
    }
    background = GUI_FindMaterial(back);
    flags |= WIN_HOLDCAPTURE;
    vertical = vert;
    scrollbar = scroll;
}

// The present value is not adjusted here; the next Draw brings it inside the new range.
void koSliderWindow::SetRange(float l, float h, float s) {
    low = l;
    high = h;
    step = s;
}

// Runs after the definition has been read, since the thumb material and the cvar are looked up by
// names that the parser stored.
void koSliderWindow::PostParse() {
    koWindow::PostParse();
    value = 0.0f;
    thumbMaterial = GUI_FindMaterial(thumbShader.c_str());
    if (thumbMaterial != nullptr) {
        thumbWidth = static_cast<float>(std::max(0, guiMaterials->ImageWidth(thumbMaterial)));
        thumbHeight = static_cast<float>(std::max(0, guiMaterials->ImageHeight(thumbMaterial)));
    }
    flags |= WIN_HOLDCAPTURE | WIN_CANFOCUS;
    InitCvar();
}

// Finds the cvar behind the slider. An empty name is accepted quietly when there is a buddy,
// because such a slider reports to the buddy and not to a cvar. After an unknown name boundCvar is
// null and UpdateCvar does nothing.
void koSliderWindow::InitCvar() {
    const char* guiName = gui != nullptr ? gui->Name() : "";
    if (cvarName.c_str()[0] == '\0') {
        boundCvar = nullptr;
        if (buddy == nullptr) {
            common->Warning("koSliderWindow::InitCvar: gui '%s' window '%s' has an empty cvar string",
                            guiName, name.c_str());
        }
        return;
    }
    boundCvar = cvarSystem->Find(cvarName.c_str());
    if (boundCvar == nullptr) {
        common->Warning("koSliderWindow::InitCvar: gui '%s' window '%s' references undefined cvar '%s'",
                        guiName, name.c_str(), cvarName.c_str());
    }
}

// Each 6 dB halves the result: -6 gives 0.5 and -12 gives 0.25. At -60 the formula would still
// give about 0.001, so the cut-off there makes the bottom of the slider truly silent.
float koSliderWindow::DecibelsToLinear(float db) {
    if (db <= -60.0f) {
        return 0.0f;
    }
    if (db >= 0.0f) {
        return 1.0f;
    }
    return std::exp2(db / 6.0f);
}

float koSliderWindow::LinearToDecibels(float v) {
    if (v <= 0.0f) {
        return -60.0f;
    }
    if (v >= 1.0f) {
        return 0.0f;
    }
    // The factor is 6 / ln 2, which makes this the inverse of 2^(db / 6): 0.5 gives -6. The test
    // for zero above keeps the logarithm defined.
    return std::log(v) * 8.65617f;
}

// Moves the value between the cvar and the GUI state: with read set, from the cvar to the slider
// and the state, otherwise from the state to the cvar. force overrides both liveUpdate and the
// test for a real change. For a volume slider the cvar holds decibels while the slider and the
// state hold the linear value.
void koSliderWindow::UpdateCvar(bool read, bool force) {
    if (buddy != nullptr || boundCvar == nullptr || gui == nullptr) {
        return;
    }
    if (!force && !static_cast<bool>(liveUpdate)) {
        return;
    }
    const koDictIndex& state = gui->GetStateIndex();
    if (read) {
        float v = boundCvar->GetFloat();
        if (volumeSlider) {
            v = DecibelsToLinear(v);
        }
        value = v;
        // Draw comes here every frame, so the state is written only when it differs noticeably
        // from the cvar.
        if (!force && std::fabs(state.GetFloat(cvarName.c_str(), "0") - value) <= 0.0001f) {
            return;
        }
        gui->SetStateFloat(cvarName.c_str(), value);
    } else {
        // The value is taken from the GUI state and not from the member, so a caller must store a
        // new value there first, as Report does.
        value = state.GetFloat(cvarName.c_str(), "0");
        float v = value;
        if (volumeSlider) {
            v = LinearToDecibels(v);
        }
        // Compared after the conversion, so both sides are in the cvar's own unit.
        if (force || std::fabs(v - boundCvar->GetFloat()) > 0.0001f) {
            boundCvar->SetFloat(v);
        }
    }
}

// An ordinary slider takes the thumb's size from its image. A scrollbar stretches the thumb along
// the track, longer when the range is small, with the image's length as the minimum.
void koSliderWindow::CalcThumbMetrics(const koRectangle& track) {
    if (thumbMaterial == nullptr) {
        thumbWidth = 0.0f;
        thumbHeight = 0.0f;
        return;
    }
    thumbWidth = static_cast<float>(std::max(0, guiMaterials->ImageWidth(thumbMaterial)));
    thumbHeight = static_cast<float>(std::max(0, guiMaterials->ImageHeight(thumbMaterial)));
    if (!scrollbar) {
        return;
    }
    const float range = std::max(0.0f, high - low);
    const float trackLen = vertical ? track.h : track.w;
    // A reference, so the code below changes the member that lies along the track and leaves the
    // other at the image's size.
    float& size = vertical ? thumbHeight : thumbWidth;
    if (trackLen <= 0.0f) {
        size = 0.0f;
        return;
    }
    const float m = std::min(trackLen, size);
    // The range at which the thumb has shrunk to its minimum. For a track of 150 that is 10: with
    // an image of 16, a range of 4 gives 134 * 0.6 + 16 = 96.4, a range of 0 fills the track, and
    // 10 or more gives 16.
    const float l = trackLen / 15.0f;
    if (l > 0.0f) {
        const float s = (trackLen - m) * (1.0f - std::min(l, range) / l) + m;
        size = m > s ? m : std::min(trackLen, s);
    } else {
        size = m;
    }
}

void koSliderWindow::Draw(int, float, float) {
    koVec4 color = foreColor;
    if (boundCvar == nullptr && buddy == nullptr) {
        return;
    }
    // The cvar is read before the clamp, so a setting outside the range is shown at the nearest
    // end. The clamp changes the slider's value only; the cvar is not written here.
    UpdateCvar(true, false);
    if (value > high) {
        value = high;
    } else if (value < low) {
        value = low;
    }
    const float range = high - low;
    CalcThumbMetrics(drawRect);
    // An empty or reversed range draws no thumb, which also keeps the division below from dividing
    // by zero.
    if (range <= 0.0f) {
        return;
    }
    float p = (value - low) / range;
    if (vertical) {
        if (verticalFlip) {
            p = 1.0f - p;
        }
        thumbRectangle.x = drawRect.x;
        thumbRectangle.y = drawRect.y + p * std::max(0.0f, drawRect.h - thumbHeight);
    } else {
        // The thumb travels the track less its own length, so it stays inside the window. With a
        // range of 0 to 100, a value of 25, a track of 200 and a thumb of 20, the offset is 0.25 *
        // 180 = 45.
        thumbRectangle.x = drawRect.x + p * std::max(0.0f, drawRect.w - thumbWidth);
        thumbRectangle.y = drawRect.y;
    }
    thumbRectangle.w = thumbWidth;
    thumbRectangle.h = thumbHeight;

    koUserInterfaceLocal* ui = ResolveGui();
    // hover is dropped here once the cursor has left the window, or when events are off.
    if (hover && !static_cast<bool>(noEvents) && ui != nullptr && Contains(ui->CursorX(), ui->CursorY())) {
        color = hoverColor;
    } else {
        hover = false;
    }
    // A drag keeps the highlight even while the cursor is outside the window.
    if (flags & WIN_CAPTURE) {
        color = hoverColor;
        hover = true;
    }
    dc->DrawMaterial(thumbRectangle.x, thumbRectangle.y, thumbRectangle.w, thumbRectangle.h, thumbMaterial,
                     color, 1.0f, 1.0f);
    if (flags & WIN_FOCUS) {
        dc->DrawRect(thumbRectangle.x + 1.0f, thumbRectangle.y + 1.0f, thumbRectangle.w - 2.0f,
                     thumbRectangle.h - 2.0f, 1.0f, color);
    }
}

// Trims half a thumb from each end, so the track runs between the thumb's centre positions at low
// and high: 200 wide with a thumb of 20 is drawn from 10 to 190. A scrollbar keeps the full
// rectangle. The thumb is measured again because its size decides the trim.
void koSliderWindow::DrawBackground(const koRectangle& r) {
    if (boundCvar == nullptr && buddy == nullptr) {
        return;
    }
    if (high - low <= 0.0f) {
        return;
    }
    CalcThumbMetrics(r);
    koRectangle track = r;
    if (!scrollbar) {
        if (vertical) {
            track.y += thumbHeight / 2.0f;
            track.h = std::max(0.0f, track.h - thumbHeight);
        } else {
            track.x += thumbWidth / 2.0f;
            track.w = std::max(0.0f, track.w - thumbWidth);
        }
    }
    koWindow::DrawBackground(track);
}

// Sends a changed value on. A buddy takes it over entirely; otherwise it goes into the GUI state
// first, because UpdateCvar reads it back from there.
void koSliderWindow::Report() {
    if (buddy != nullptr) {
        buddy->HandleBuddyUpdate(this);
        return;
    }
    if (gui != nullptr) {
        gui->SetStateFloat(cvarName.c_str(), value);
    }
    UpdateCvar(false, false);
}

// Runs the change script only if the value really moved, and returns the command that the script
// left in cmd. The text belongs to cmd, so it lasts only until cmd is next changed.
const char* koSliderWindow::ChangeResult(float old) {
    if (static_cast<float>(value) != old) {
        RunScript(SCRIPT_ON_SLIDER_CHANGE);
        if (cmd.Length() != 0) {
            return cmd.c_str();
        }
    }
    return "";
}

// Only key presses count; releases and other events return an empty command.
const char* koSliderWindow::HandleEvent(const sysEvent_s* event, bool*) {
    if (event->eventType != SE_KEY || event->value2 == 0) {
        return "";
    }
    // Mends a fault: the base handling, which clears the last event's text,
    // is not used, so a step whose script set no command returned the last
    // command a second time.
    cmd.Clear();
    const int key = event->value;
    const float old = value;
    if (key == K_MOUSE1) {
        // Capture has to come first, since RouteMouseCoords returns at once without it. Calling it
        // here moves the thumb to the cursor on the press itself, before the mouse moves.
        SetCapture(this);
        RouteMouseCoords(0.0f, 0.0f);
        return "";
    }
    if (key == K_RIGHTARROW || key == K_KP_RIGHTARROW) {
        value = value + step;
    } else if (key == K_LEFTARROW || key == K_KP_LEFTARROW) {
        value = value - step;
    } else if (key == K_MOUSE1 + 1) {
        koUserInterfaceLocal* ui = ResolveGui();
        const float cy = ui != nullptr ? ui->CursorY() : 0.0f;
        if (cy > thumbRectangle.y) {
            value = value + step;
        }
        if (cy < thumbRectangle.y) {
            value = value - step;
        }
    }
    // Keys that are not handled get here too, with the value unchanged, so ChangeResult returns an
    // empty command for them.
    Report();
    return ChangeResult(old);
}

// Turns the cursor position into a value while the slider holds the capture. The arguments are
// ignored; the position comes from the GUI's cursor.
const char* koSliderWindow::RouteMouseCoords(float, float) {
    if (!(flags & WIN_CAPTURE)) {
        return "";
    }
    koUserInterfaceLocal* ui = ResolveGui();
    if (ui == nullptr) {
        return "";
    }
    const float old = value;
    cmd.Clear();
    koRectangle r = drawRect;
    r.x = actualX;
    r.y = actualY;
    CalcThumbMetrics(r);
    if (vertical) {
        r.y += thumbHeight * 0.5f;
        r.h = std::max(0.0f, r.h - thumbHeight);
    } else {
        // With half a thumb cut from each end, the thumb's centre follows the cursor. A track of
        // 200 from 0 with a thumb of 20 becomes 10 to 190, so a cursor at 55 gives 45 / 180 =
        // 0.25, the same share that Draw turns back into an offset of 45.
        r.x += thumbWidth * 0.5f;
        r.w = std::max(0.0f, r.w - thumbWidth);
    }
    const float cx = ui->CursorX();
    const float cy = ui->CursorY();
    if (!vertical) {
        if (r.w > 0.0f && cx >= r.x && cx <= r.x + r.w) {
            const float p = (cx - r.x) / r.w;
            value = low + p * (high - low);
        } else {
            // Past either end the value is pinned to that end. This branch also covers a track no
            // longer than the thumb, where the division would have no width.
            value = cx < r.x ? low : high;
        }
    } else {
        if (r.h > 0.0f && cy >= r.y && cy <= r.y + r.h) {
            float p = (cy - r.y) / r.h;
            if (verticalFlip) {
                p = 1.0f - p;
            }
            value = low + p * (high - low);
        } else if (cy < r.y) {
            // Above the track means the low end, or the high end when the slider is flipped.
            value = verticalFlip ? high : low;
        } else {
            value = verticalFlip ? low : high;
        }
    }
    Report();
    UpdateCvar(false, false);
    return ChangeResult(old);
}

// Takes the cvar's present setting whenever the GUI opens. It does so without asking liveUpdate,
// so a slider that is not live still starts from the real value.
void koSliderWindow::Activate(bool activate, koStr& act) {
    koWindow::Activate(activate, act);
    if (activate && buddy == nullptr && boundCvar != nullptr) {
        float v = boundCvar->GetFloat();
        if (volumeSlider) {
            v = DecibelsToLinear(v);
        }
        value = v;
        if (gui != nullptr) {
            gui->SetStateFloat(cvarName.c_str(), value);
        }
    }
}

// An event for this slider's cvar group forces the transfer in the direction returned through
// read, which is used only when the event matched. With liveUpdate off, this is how a changed
// value reaches the cvar.
void koSliderWindow::RunNamedEvent(const char* eventName) {
    bool read;
    if (GUI_CvarGroupEvent(eventName, cvarGroup.c_str(), read)) {
        UpdateCvar(read, true);
    }
}
