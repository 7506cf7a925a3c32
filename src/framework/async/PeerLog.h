#ifndef TW_FRAMEWORK_ASYNC_PEERLOG_H
#define TW_FRAMEWORK_ASYNC_PEERLOG_H

// Keeps what one peer can make the log say bounded: the first report of a
// second goes out whole, the rest of that second is only counted, and the
// count is reported once the second is over. A peer that sends a bad
// message on every packet thus costs two lines a second, not thousands.
class koPeerLog {
public:
    static constexpr int WINDOW_MSEC = 1000;

    // True when a report made at `now` is to be printed. `heldBack` is the
    // number of reports counted in a window that has just ended, to be
    // printed first (0 when none).
    bool Allow(int now, int& heldBack) {
        heldBack = Close(now);
        if (count == 0) {
            windowStart = now;
            count = 1;
            return true;
        }
        count++;
        return false;
    }

    // The reports held back in a window that has ended by `now`, or 0; for
    // a periodic check, so that a count is not left unsaid when the peer
    // stops.
    int Close(int now) {
        if (count == 0 || (now - windowStart < WINDOW_MSEC && now >= windowStart)) {
            return 0;
        }
        const int heldBack = count - 1;
        // A window that held back reports and has just ended starts the next
        // one counting, so a steady stream gives one count a second and
        // nothing in between; after a quiet spell the next report is whole.
        const bool streaming = heldBack > 0 && now - windowStart < 2 * WINDOW_MSEC;
        windowStart = now;
        count = streaming ? 1 : 0;
        return heldBack;
    }

    void Reset() {
        windowStart = 0;
        count = 0;
    }

private:
    int windowStart = 0;  // when the current window began
    int count = 0;        // reports in it, the printed first one included
};

#endif
