// Credit and spline windows: the fly-in of their text with trails, and the
// arming of credit windows that start their time line once they have
// scrolled up far enough.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"

namespace {

enum retailVarType_t { RV_BOOL, RV_FLOAT, RV_INT };

struct retailVar_t {
    const char* name;
    retailVarType_t type;
    float initial;
};

const retailVar_t retailVars[] = {
    {"onstart", RV_BOOL, 0.0f},       {"oncallenable", RV_BOOL, 0.0f}, {"oncalldisable", RV_BOOL, 0.0f},
    {"oncallreset", RV_BOOL, 0.0f},   {"splinein", RV_BOOL, 1.0f},     {"duration", RV_FLOAT, 1000.0f},
    {"trailoffset", RV_FLOAT, 0.01f}, {"splinepoints", RV_INT, 5.0f},  {"trails", RV_INT, 10.0f},
};

// A credit window starts its time line once its top edge is this high.
constexpr float CREDIT_ACTIVATION_Y = 350.0f;
constexpr float DEFAULT_DURATION = 1000.0f;

// True when the window holds a true boolean of that name; it is then reset.
bool TakeOneShot(koWindow* win, const char* name) {
    koWinBool* b = dynamic_cast<koWinBool*>(win->FindDefinedVarByNameNoCreate(name));
    if (b == nullptr || !static_cast<bool>(*b)) {
        return false;
    }
    *b = false;
    return true;
}

const char* SettingText(koWindow* win, const char* name) {
    koWinVar* var = win->GetWinVarByName(name, false, nullptr);
    return var != nullptr ? var->c_str() : nullptr;
}

}  // namespace

koWinVar* koWindow::CreateRetailGuiVar(const char* varName) {
    if (varName == nullptr) {
        return nullptr;
    }
    for (const retailVar_t& rv : retailVars) {
        if (koStr::Icmp(varName, rv.name) != 0) {
            continue;
        }
        koWinVar* var = nullptr;
        if (rv.type == RV_BOOL) {
            koWinBool* b = new koWinBool();
            *b = rv.initial != 0.0f;
            var = b;
        } else if (rv.type == RV_FLOAT) {
            koWinFloat* f = new koWinFloat();
            *f = rv.initial;
            var = f;
        } else {
            koWinInt* i = new koWinInt();
            *i = static_cast<int>(rv.initial);
            var = i;
        }
        var->SetName(varName);
        definedVars.AddUnique(var);
        return var;
    }
    return nullptr;
}

void koWindow::HandleRetailSpecialVars() {
    koUserInterfaceLocal* ui = ResolveGui();
    koWindow* target = ui != nullptr && ui->GetDesktop() != nullptr ? ui->GetDesktop() : this;
    const struct {
        const char* var;
        const char* event;
    } broadcasts[] = {{"onCallEnable", "Enable"}, {"onCallDisable", "Disable"}, {"onCallReset", "Reset"}};
    for (const auto& b : broadcasts) {
        if (TakeOneShot(this, b.var)) {
            target->RunNamedEvent(b.event);
        }
    }
    if (TakeOneShot(this, "onStart")) {
        koWinBool* splineIn = dynamic_cast<koWinBool*>(GetWinVarByName("splineIn", false, nullptr));
        if (IsRetailSplineWindow() && splineIn != nullptr && static_cast<bool>(*splineIn) && ui != nullptr) {
            splineStartTime = ui->GetTime();
        }
    }
}

void koWindow::UpdateRetailCreditActivation() {
    if (!IsCreditDef() || !creditActive || ResolveGui() == nullptr || !static_cast<bool>(noTime) ||
        drawRect.y > CREDIT_ACTIVATION_Y) {
        return;
    }
    ResetTime(0);
    if (expressionRegisters.Num() != 0 && numOps != 0) {
        EvalRegs(-1, true);
    }
    Time();
    HandleRetailSpecialVars();
}

bool koWindow::DrawRetailTextEffect(const koVec4& color) {
    koUserInterfaceLocal* ui = ResolveGui();
    if (splineStartTime < 0 || ui == nullptr || dc == nullptr) {
        return false;
    }
    const char* text = SettingText(this, "duration");
    float duration = text != nullptr ? static_cast<float>(std::strtod(text, nullptr)) : DEFAULT_DURATION;
    // Mends a fault: a duration of "inf" or "nan" never ran out, so the text
    // stayed in its fly-in for good; it counts as unreadable.
    if (!(duration > 0.0f) || !std::isfinite(duration)) {
        duration = DEFAULT_DURATION;
    }
    const float elapsed = static_cast<float>(GuiTimeSince(ui->GetTime(), splineStartTime));
    if (elapsed <= 0.0f) {
        return true;
    }
    // Counts are clamped before they are narrowed to int, so a huge count
    // clamps to the top of its range rather than wrapping.
    text = SettingText(this, "trails");
    const int trails =
        text != nullptr ? static_cast<int>(std::clamp(std::strtol(text, nullptr, 10), 1L, 1000L)) : 10;
    text = SettingText(this, "splinePoints");
    const int points =
        text != nullptr ? static_cast<int>(std::clamp(std::strtol(text, nullptr, 10), 3L, 100L)) : 5;
    text = SettingText(this, "trailOffset");
    float offset = text != nullptr ? static_cast<float>(std::strtod(text, nullptr)) : 0.01f;
    // Mends a fault: a "nan" offset passed the clamp and kept the fly-in from
    // ever ending; it reads as 0.
    offset = std::isnan(offset) ? 0.0f : std::clamp(offset, 0.0f, 1.0f);

    if (elapsed >= duration * (static_cast<float>(trails) * offset + 1.0f)) {
        splineStartTime = -1;
        dc->ClearRetailSplineEffect();
        return false;
    }
    const bool wrap = !(flags & WIN_NOWRAP);
    const char* str = this->text.c_str();
    for (int i = trails; i >= 1; i--) {
        const float e = elapsed - static_cast<float>(i) * offset * duration;
        if (e <= 0.0f) {
            continue;
        }
        const float amount = std::min(1.0f, e / duration);
        dc->SetRetailSplineEffect(amount, points);
        const float fade = 0.34f * (1.0f - static_cast<float>(i - 1) / static_cast<float>(trails)) + 0.06f;
        const koVec4 c(color.x, color.y, color.z, color.w * (0.78f * amount + 0.22f) * fade);
        dc->DrawText(str, textScale, textAlign, c, textRect, wrap, -1);
        dc->ClearRetailSplineEffect();
    }
    const float t = elapsed / duration;
    const float amount = t > 1.0f ? 1.0f : t;
    const float fade = t > 1.0f ? 1.0f : 0.2f + 0.8f * t;
    dc->SetRetailSplineEffect(amount, points);
    if (textShadow != 0) {
        koStr shadowText = str;
        shadowText.RemoveColors();
        koRectangle shadowRect = textRect;
        shadowRect.x += textShadow;
        shadowRect.y += textShadow;
        const koVec4 shadow(0.0f, 0.0f, 0.0f, color.w * fade * (0.65f * amount + 0.35f));
        dc->DrawText(shadowText.c_str(), textScale, textAlign, shadow, shadowRect, wrap, -1);
    }
    dc->DrawText(str, textScale, textAlign,
                 koVec4(color.x, color.y, color.z, color.w * (0.78f * amount + 0.22f) * fade), textRect, wrap,
                 -1);
    dc->ClearRetailSplineEffect();
    return true;
}
