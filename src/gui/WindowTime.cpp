// Time lines of windows: the 16 ms time step, "onTime" blocks and the
// transitions that move variables from one value to another.

#include <climits>

#include "framework/Common.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "library/Str.h"

static constexpr int ON_EVENT = 6;

// The GUI time in milliseconds at which all three phases are over: a start of 1000 with phases of
// 100, 300 and 100 ends at 1500.
static float TransitionEnd(const koTransitionData& data) {
    return data.startTime + data.accelTime + data.linearTime + data.decelTime;
}

// Writes a transition's value into its target, and into the GUI state when
// the target is bound to it.
static void ApplyTransitionValue(koWinVar* target, const koVec4& v) {
    // Assigning through the variable's own operator= also writes the state when it is bound. A
    // target of a type not tested here is left unchanged.
    if (koWinVec4* v4 = dynamic_cast<koWinVec4*>(target)) {
        *v4 = v;
    } else if (koWinRectangle* r = dynamic_cast<koWinRectangle*>(target)) {
        *r = v;
    } else if (koWinFloat* f = dynamic_cast<koWinFloat*>(target)) {
        *f = v.x;
    } else if (koWinFloatPtr* fp = dynamic_cast<koWinFloatPtr*>(target)) {
        // A koWinFloatPtr has no assignment from a float, so the number goes straight through its
        // pointer and the state is written as a separate step below.
        if (fp->Target() != nullptr) {
            *fp->Target() = v.x;
        }
        if (fp->GetDict() != nullptr) {
            koDictIndex::Set(fp->GetDict(), fp->GetName(), va("%f", v.x));
        }
    }
}

// Returns true only when a step was taken. An elapsed time of 15 ms is refused and 16 ms is
// accepted; a window without a GUI never steps from here.
bool koWindow::RunTimeEvents(int time) {
    if (ResolveGui() == nullptr) {
        return false;
    }
    if (GuiTimeSince(time, lastTimeRun) < 16) {
        return false;
    }
    // Lives until the function returns, so it spans the whole TimeStep, children included. Windows
    // without WIN_DESKTOP hand it null.
    const koGuiBusyScope busy((flags & WIN_DESKTOP) ? gui : nullptr);
    TimeStep(time);
    return true;
}

// Bound variables are refreshed first so that the rest of the step works with the current state.
// Transitions move before the onTime blocks and the event script run, so a transition which those
// append is not moved by this step's Transition call.
void koWindow::TimeStep(int time) {
    lastTimeRun = time;
    for (int i = 0; i < updateVars.Num(); i++) {
        updateVars[i]->Update();
    }
    if (expressionRegisters.Num() != 0 && numOps != 0) {
        EvalRegs(-1, true);
    }
    if (flags & WIN_INTRANSITION) {
        Transition();
    }
    Time();
    RunScript(ON_EVENT);
    for (int i = 0; i < children.Num(); i++) {
        koWindow* child = children[i];
        // The same 16 ms gate as in RunTimeEvents, but against the child's own lastTimeRun, so a
        // child stepped more recently than its parent is left out.
        if (child->ResolveGui() != nullptr && GuiTimeSince(time, child->lastTimeRun) > 15) {
            child->TimeStep(time);
        }
    }
}

// Fires each pending event once its offset from timeLine has been reached. With timeLine at 5000,
// an event with time 200 runs in the first step at or after 5200.
void koWindow::Time() {
    if (ResolveGui() == nullptr) {
        return;
    }
    if (static_cast<bool>(noTime)) {
        return;
    }
    const int now = gui->GetTime();
    // -1 marks a time line that has not started; the first call starts it at the current GUI time.
    if (timeLine == -1) {
        timeLine = now;
    }
    cmd.Clear();
    for (int i = 0; i < timeLineEvents.Num(); i++) {
        onTimeEvent_t* ev = timeLineEvents[i];
        if (!ev->pending || GuiTimeSince(now, timeLine) < ev->time) {
            continue;
        }
        // Cleared before the script runs, so that a script which re-arms this event is not undone
        // afterwards.
        ev->pending = false;
        if (gui_debugScript.GetInteger() > 1) {
            common->Printf("GUI: onTime window=%s time=%d gui=%s\n", name.c_str(), ev->time, gui->Name());
        }
        RunScriptList(ev->event);
    }
    if (gui->IsActive() && cmd.Length() != 0) {
        // Text already waiting is kept and the new text joins behind it: "a" followed by "b"
        // becomes "a ; b".
        koStr& pending = gui->PendingCommand();
        if (pending.Length() != 0) {
            pending += " ; ";
            pending += cmd;
        } else {
            pending = cmd;
        }
    }
    // The text now waits as the pending command (or is dropped while the GUI
    // is inactive); left here, the desktop's event would return it a second
    // time.
    cmd.Clear();
}

// Moves the time line to position t by placing its start t milliseconds in the past. At GUI time
// 5000 with t 200 the start becomes 4800, and an event at 300 is due at 5100. Events before t keep
// the pending state they had.
void koWindow::ResetTime(int t) {
    koUserInterfaceLocal* ui = ResolveGui();
    const int now = ui != nullptr ? ui->GetTime() : 0;
    const long long start = GuiTimeSince(now, t);
    // The difference is held in a wider type and clamped, since a far-off t could otherwise
    // overflow the int.
    timeLine = static_cast<int>(start < INT_MIN ? INT_MIN : (start > INT_MAX ? INT_MAX : start));
    for (int i = 0; i < timeLineEvents.Num(); i++) {
        if (timeLineEvents[i]->time >= t) {
            timeLineEvents[i]->pending = true;
        }
    }
    noTime = false;
    // Drops the transitions that have already ended. The index advances only when nothing was
    // removed, because the next entry moves into the freed place.
    for (int i = 0; i < transitions.Num();) {
        const koTransitionData& data = transitions[i];
        if (TransitionEnd(data) <= static_cast<float>(now) && data.target != nullptr) {
            transitions.RemoveIndex(i);
        } else {
            i++;
        }
    }
}

// accelTime and decelTime are fractions of time, which is in milliseconds. WIN_INTRANSITION is not
// set here, and without it TimeStep does not call Transition.
void koWindow::AddTransition(koWinVar* dest, const koVec4& from, const koVec4& to, int time, float accelTime,
                             float decelTime) {
    koUserInterfaceLocal* ui = ResolveGui();
    const float duration = static_cast<float>(time);
    float accel = accelTime * duration;
    float decel = decelTime * duration;
    const float start = static_cast<float>(ui != nullptr ? ui->GetTime() : 0);
    const koVec4 zero(0.0f, 0.0f, 0.0f, 0.0f);

    koTransitionData data;
    data.target = dest;
    data.varOffset = -1;
    data.startTime = start;
    data.accelTime = accel;
    data.linearTime = 0.0f;
    data.decelTime = decel;
    data.startValue = from;
    data.endValue = to;
    data.segment.Init(0.0f, 0.0f, zero, zero, zero, CURVE_CONSTANT);
    // With a time of 0 the end equals the start, so the next Transition call writes the end value
    // at once and no speed has to be divided out.
    if (duration <= 0.0f) {
        transitions.Append(data);
        return;
    }
    // Ramps longer than the whole are scaled to fit: 800 and 800 in a duration of 1000 become 500
    // and 500, with no linear phase.
    if (accel + decel > duration) {
        accel = accel * duration / (accel + decel);
        decel = duration - accel;
    }
    const float linear = duration - accel - decel;
    // Units per second. A ramp covers half the distance of full speed, hence the 0.5: going from 0
    // to 80 in 1000 ms with ramps of 200 gives 80 * 1000 / (600 + 200) = 100.
    const koVec4 speed = (to - from) * (1000.0f / (linear + (accel + decel) * 0.5f));
    data.accelTime = accel;
    data.linearTime = linear;
    data.decelTime = decel;
    // The segment starts in the first phase that has a length. It also carries the speed, which
    // Transition reads back when it sets up later phases.
    if (accel != 0.0f) {
        data.segment.Init(start, accel, from, zero, speed, CURVE_ACCEL);
    } else if (linear != 0.0f) {
        data.segment.Init(start, linear, from, zero, speed, CURVE_LINEAR);
    } else {
        data.segment.Init(start, decel, from, zero, speed, CURVE_DECEL);
    }
    transitions.Append(data);
}

void koWindow::Transition() {
    koUserInterfaceLocal* ui = ResolveGui();
    const float t = static_cast<float>(ui != nullptr ? ui->GetTime() : 0);
    bool allDone = true;
    for (int i = 0; i < transitions.Num(); i++) {
        koTransitionData& data = transitions[i];
        if (data.target == nullptr) {
            common->Warning("Invalid transitional data for window %s in gui %s", name.c_str(),
                            ui != nullptr ? ui->Name() : "");
            allDone = false;
            continue;
        }
        // A finished entry stays in the list and writes its end value again each step until the
        // others are done too.
        if (t >= TransitionEnd(data)) {
            ApplyTransitionValue(data.target, data.endValue);
            continue;
        }
        const float e = t - data.startTime;
        int type;
        float segStart;
        float segDuration;
        koVec4 segValue;
        if (e < data.accelTime) {
            type = CURVE_ACCEL;
            segStart = data.startTime;
            segDuration = data.accelTime;
            segValue = data.startValue;
        } else if (e < data.accelTime + data.linearTime) {
            type = CURVE_LINEAR;
            segStart = data.startTime + data.accelTime;
            segDuration = data.linearTime;
            // Where the acceleration ramp ended. At speed 100 after 200 ms that is 100 * 0.2 * 0.5
            // = 10 past the start value.
            segValue = data.startValue + data.segment.GetSpeed() * (data.accelTime * 0.001f * 0.5f);
        } else {
            type = CURVE_DECEL;
            segStart = data.startTime + data.accelTime + data.linearTime;
            segDuration = data.decelTime;
            // Counted back from the end value, so that the last ramp arrives on it: 80 - 10 = 70
            // in the same example.
            segValue = data.endValue - data.segment.GetSpeed() * (0.001f * data.decelTime * 0.5f);
        }
        // The segment is rebuilt only when the phase changes; both speeds are passed on from the
        // old one.
        if (data.segment.GetCurveType() != type) {
            data.segment.Init(segStart, segDuration, segValue, data.segment.GetBaseSpeed(),
                              data.segment.GetSpeed(), type);
        }
        ApplyTransitionValue(data.target, data.segment.GetCurrentValue(t));
        allDone = false;
    }
    // An empty list gets here as well and clears the flag.
    if (allDone) {
        transitions.SetNum(0, false);
        flags &= ~WIN_INTRANSITION;
    }
}

int koWindow::NumTransitions() const {
    int n = transitions.Num();
    for (int i = 0; i < children.Num(); i++) {
        n += children[i]->NumTransitions();
    }
    return n;
}

// On entry each target is a placeholder whose text names a window, and varOffset says which of its
// variables is meant. Both are resolved to the live variable. Run this only on such placeholders:
// a live target would be deleted.
void koWindow::FixupTransitions() {
    koUserInterfaceLocal* ui = ResolveGui();
    koWindow* desktop = ui != nullptr ? ui->GetDesktop() : nullptr;
    for (int i = 0; i < transitions.Num();) {
        koTransitionData& data = transitions[i];
        koWindow* owner = nullptr;
        if (data.target != nullptr) {
            // Copied before the delete, since the text may belong to the placeholder.
            const koStr ownerName = data.target->c_str();
            delete data.target;
            data.target = nullptr;
            if (desktop != nullptr) {
                if (ownerName.Icmp(desktop->GetName()) == 0) {
                    owner = desktop;
                } else {
                    drawWin_t* entry = desktop->FindChildByName(ownerName.c_str());
                    owner = entry != nullptr ? entry->win : nullptr;
                }
            }
        }
        // Entries whose window or variable cannot be found are removed, so no null target is left
        // behind.
        koWinVar* var = owner != nullptr ? owner->TransitionVarByCode(data.varOffset) : nullptr;
        if (var != nullptr) {
            data.target = var;
            i++;
        } else {
            transitions.RemoveIndex(i);
        }
    }
    for (int i = 0; i < children.Num(); i++) {
        children[i]->FixupTransitions();
    }
}
