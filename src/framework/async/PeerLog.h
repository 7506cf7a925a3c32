#ifndef TW_FRAMEWORK_ASYNC_PEERLOG_H
#define TW_FRAMEWORK_ASYNC_PEERLOG_H

// What peers can make the network code send and say is paced by one kind of
// budget, and what it held back is counted by one kind of counter.

// An allowance that fills at a steady rate up to a ceiling: bytes of
// answers, lines printed, or remote console checks in thousandths.
struct rateBudget_t {
    int left;
    int time;   // real time it was last topped up
    int carry;  // thousandths of a unit earned but not yet added
    // Adds what the time since the last top-up earned, up to `ceiling`; the
    // part of a unit not yet earned stays for the next top-up.
    void TopUp(int now, int perSecond, int ceiling) {
        const long long elapsed = static_cast<long long>(now) - time;
        // A clock that went back starts the count from here.
        time = now;
        if (elapsed <= 0 || perSecond <= 0) {
            return;
        }
        const long long earned = carry + elapsed * perSecond;
        const long long topped = left + earned / 1000;
        left = static_cast<int>(topped < ceiling ? topped : ceiling);
        carry = topped < ceiling ? static_cast<int>(earned % 1000) : 0;
    }
    // Tops up, then takes `cost` when the allowance holds it.
    bool Spend(int now, int perSecond, int ceiling, int cost) {
        TopUp(now, perSecond, ceiling);
        if (cost > left) {
            return false;
        }
        left -= cost;
        return true;
    }
};

// Reports held back (lines not printed, packets or answers dropped): counted,
// and the count said once a second has passed since the window began, at the
// first of them (a clock that went back says it at once). A window whose
// count was said goes on counting while more keep coming, so a steady stream
// gives one count a second.
struct heldBackLines_t {
    static constexpr int WINDOW_MSEC = 1000;
    int count = 0;
    int since = 0;  // real time the current window began
    bool open = false;
    // Begins a window with a report that went out whole.
    void Start(int now) {
        open = true;
        since = now;
        count = 0;
    }
    void Hold(int now) {
        if (!open) {
            Start(now);
        }
        count++;
    }
    // The count to say now, forgotten once taken; 0 while none is held or
    // the window has not ended.
    int TakeDue(int now) {
        const long long age = static_cast<long long>(now) - since;
        if (!open || (age < WINDOW_MSEC && age >= 0)) {
            return 0;
        }
        const int due = count;
        open = due > 0 && age < 2 * WINDOW_MSEC && age >= 0;
        since = now;
        count = 0;
        return due;
    }
};

// Keeps what one peer can make the log say bounded: the first report of a
// second goes out whole, the rest of that second is only counted, and the
// count is reported once the second is over. A peer that sends a bad
// message on every packet thus costs a line a second, not thousands.
class koPeerLog {
public:
    // True when a report made at `now` is to be printed. `heldBack` is the
    // number of reports counted in a window that has just ended, to be
    // printed first (0 when none).
    bool Allow(int now, int& heldBack) {
        heldBack = held.TakeDue(now);
        if (!held.open) {
            held.Start(now);
            return true;
        }
        held.Hold(now);
        return false;
    }

    // The reports held back in a window that has ended by `now`, or 0; for
    // a periodic check, so that a count is not left unsaid when the peer
    // stops. After a quiet spell the next report is whole.
    int Close(int now) { return held.TakeDue(now); }

    void Reset() { held = heldBackLines_t(); }

private:
    heldBackLines_t held;
};

#endif
