/*
 * Keeps the queue of system events and feeds it with console lines. On a terminal, single bytes
 * drive a line editor working on the current koTerminalLine; other input is gathered until whole
 * lines are there, and neither way waits for input. Sys_GenerateEvents queues a heap copy of what
 * Posix_ConsoleInput returns. Printing shares the screen with the typed line, so output is wrapped
 * in tty_Hide and tty_Show, which nest through a counter. Posix_InitConsoleInput must have saved
 * the terminal's settings before the restoring functions have anything to put back.
 */
#include <poll.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/Heap.h"
#include "library/Str.h"
#include "sys/posix/posix_public.h"

static koCVar in_tty("in_tty", "1", CVF_BOOL | CVF_INIT | CVF_SYSTEM, "terminal tab-completion and history");

/*
==============================================================
Event queue
==============================================================
*/

const int MAX_QUED_EVENTS = 256;
// Masking wraps an index correctly only while the size is a power of two: index 256 falls on slot
// 0 again.
const int MASK_QUED_EVENTS = MAX_QUED_EVENTS - 1;

static sysEvent_t eventQue[MAX_QUED_EVENTS];
// Head and tail count events and are masked only on access, so their difference is the number
// waiting and a full queue differs from an empty one.
static int eventHead = 0;
static int eventTail = 0;

// The queue takes over `ptr`, which must be null or come from Mem_Alloc, because an overflow or
// Sys_ClearEvents passes it to Mem_Free.
void Posix_QueEvent(sysEventType_t type, int value, int value2, int ptrLength, void* ptr) {
    if (eventHead - eventTail >= MAX_QUED_EVENTS) {
        common->Printf("Posix_QueEvent: overflow\n");
        // drop the oldest event, never the new one
        sysEvent_t& oldest = eventQue[eventTail & MASK_QUED_EVENTS];
        if (oldest.data) {
            Mem_Free(oldest.data);
        }
        eventTail++;
    }
    sysEvent_t& ev = eventQue[eventHead & MASK_QUED_EVENTS];
    ev.eventType = type;
    ev.value = value;
    ev.value2 = value2;
    ev.dataLength = ptrLength;
    ev.data = ptr;
    eventHead++;
}

// Hands the event's data over to the caller. The pointer left behind in the slot is not freed
// again, since the overflow and clearing code look only at slots between tail and head.
sysEvent_t Sys_GetEvent() {
    if (eventHead > eventTail) {
        sysEvent_t ev = eventQue[eventTail & MASK_QUED_EVENTS];
        eventTail++;
        return ev;
    }
    sysEvent_t ev;
    // An empty queue is reported as an event with all fields zero.
    memset(&ev, 0, sizeof(ev));
    return ev;
}

void Sys_ClearEvents() {
    // the discarded events' text would otherwise leak
    for (int i = eventTail; i < eventHead; i++) {
        sysEvent_t& ev = eventQue[i & MASK_QUED_EVENTS];
        if (ev.data) {
            Mem_Free(ev.data);
            ev.data = nullptr;
        }
    }
    eventHead = 0;
    eventTail = 0;
}

void Sys_GenerateEvents() {
    const char* s = Posix_ConsoleInput();
    if (s) {
        int len = static_cast<int>(strlen(s)) + 1;
        // The console returns a static buffer that later input overwrites, so the event needs its
        // own copy, terminator included.
        char* b = static_cast<char*>(Mem_Alloc(len, 2));
        memcpy(b, s, len);
        Posix_QueEvent(SE_CONSOLE, 0, 0, len, b);
    }
}

/*
==============================================================
Terminal console
==============================================================
*/

static const int COMMAND_HISTORY = 64;

static bool tty_enabled = false;
// The settings found before the raw mode was set; they hold something to restore only while
// tty_enabled is true.
static struct termios tty_tc;

namespace {

// Until the console hands over its line.
class koNoTerminalLine : public koTerminalLine {
public:
    const char* GetBuffer() const override { return ""; }
    int GetCursor() const override { return 0; }
    void SetBuffer(const char*) override {}
    void SetCursor(int) override {}
    void Clear() override {}
    void CharEvent(int) override {}
    void KeyDownEvent(int) override {}
    void AutoComplete() override {}
    void KeepAside() override {}
    void PutBack() override {}
};

}  // namespace

static koNoTerminalLine noTerminalLine;
// Stays non-null, so the editor can call it unchecked; passing null to Sys_SetTerminalLine brings
// back the empty line.
static koTerminalLine* input_field = &noTerminalLine;
static koStr history[COMMAND_HISTORY];
static int history_count = 0;
// The oldest line's slot, which leaves 0 only once the ring is full.
static int history_start = 0;
// Steps back from the newest line: 1 is the newest, history_count the oldest, and 0 the line being
// typed.
static int history_current = 0;
static char input_ret[256];
// How many tty_Hide calls are still open; above zero the typed line is off the screen.
static int input_hide = 0;
// Piped input waits here until its lines are complete; a line that does not
// fit could never run as one command anyway.
static const int PIPE_LINE_BUFFER = 16384;
static char pipe_pending[PIPE_LINE_BUFFER];
static char pipe_lines[PIPE_LINE_BUFFER];
static int pipe_pending_length = 0;
// Set once the start of an overlong line was thrown away, so that the rest of it, up to its
// newline, is dropped too and does not run as a command.
static bool pipe_skipping_line = false;
// a non-terminal input that reached its end is not read again
static bool input_eof = false;

static int tty_in = STDIN_FILENO;
static FILE* tty_out = nullptr;

static FILE* Tty_Out() {
    return tty_out ? tty_out : stdout;
}

void Sys_SetTerminalLine(koTerminalLine* line) {
    input_field = line != nullptr ? line : &noTerminalLine;
}

// A negative descriptor selects standard input and a null file standard output. The pipe state is
// reset because an unfinished line and a reached end belong to the previous input.
void Posix_SetConsoleFiles(int inputFd, FILE* output) {
    tty_in = inputFd >= 0 ? inputFd : STDIN_FILENO;
    tty_out = output;
    input_eof = false;
    pipe_pending_length = 0;
    pipe_skipping_line = false;
}

static void Tty_Write(const char* text, size_t len) {
    fwrite(text, 1, len, Tty_Out());
    // Typed characters and cursor moves carry no newline, so without the flush they could sit in
    // the stream's buffer.
    fflush(Tty_Out());
}

static void Tty_Put(char c) {
    Tty_Write(&c, 1);
}

// true and the byte when one is waiting
// Polls instead of reading a non-blocking descriptor: a terminal's input and
// output usually share one open file, and non-blocking output would drop text
// whenever the terminal falls behind.
static bool Tty_ReadByte(char& c) {
    struct pollfd p = {tty_in, POLLIN, 0};
    // poll also returns 1 for a hang-up or an error, so POLLIN is checked before a read that could
    // otherwise block or fail.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) && read(tty_in, &c, 1) == 1;
}

// A backspace only moves the cursor, so a blank covers the character and a second backspace
// returns to its place.
void tty_Del() {
    const char bs[] = {'\b', ' ', '\b'};
    Tty_Write(bs, sizeof(bs));
}

void tty_Left() {
    Tty_Put('\b');
}

void tty_Right() {
    const char right[] = {27, '[', 'C'};
    Tty_Write(right, sizeof(right));
}

// Erases backwards from the end of the line: for "abc" with the cursor at 1 it steps right twice
// and then deletes three times. Calls made while the line is already hidden only raise the
// counter.
void tty_Hide() {
    if (!tty_enabled) {
        return;
    }
    if (input_hide) {
        input_hide++;
        return;
    }
    const char* buf = input_field->GetBuffer();
    int len = static_cast<int>(strlen(buf));
    for (int i = input_field->GetCursor(); i < len; i++) {
        tty_Right();
    }
    for (int i = 0; i < len; i++) {
        tty_Del();
    }
    input_hide = 1;
}

// Redraws the line when the outermost hide is closed, then steps left to the cursor. Calls must
// pair with tty_Hide: one with no hide open would write the line a second time.
void tty_Show() {
    if (!tty_enabled) {
        return;
    }
    if (input_hide > 0) {
        input_hide--;
    }
    if (input_hide == 0) {
        const char* buf = input_field->GetBuffer();
        int len = static_cast<int>(strlen(buf));
        if (len) {
            Tty_Write(buf, len);
            for (int i = input_field->GetCursor(); i < len; i++) {
                tty_Left();
            }
        }
    }
}

// Runs while the editor has the line hidden, so the hide and show inside Sys_Printf change only
// the counter and do not redraw between the numbers.
void tty_FlushIn() {
    char key;
    while (Tty_ReadByte(key)) {
        Sys_Printf("'%d' ", static_cast<int>(static_cast<signed char>(key)));
    }
    Sys_Printf("\n");
}

void Posix_InitConsoleInput() {
    // read by name, the way every other part of the engine sees it
    if (!cvarSystem->GetCVarBool(in_tty.GetName())) {
        Sys_Printf("terminal support disabled\n");
        return;
    }
    if (!isatty(tty_in)) {
        Sys_Printf("terminal support disabled: stdin is not a tty\n");
        cvarSystem->SetCVarBool(in_tty.GetName(), false);
        return;
    }
    if (tcgetattr(tty_in, &tty_tc) == -1) {
        Sys_Printf("tcgetattr failed. disabling terminal support: %s\n", strerror(errno));
        cvarSystem->SetCVarBool(in_tty.GetName(), false);
        return;
    }

    struct termios tc = tty_tc;
    // Without ICANON bytes arrive as they are typed instead of line by line, and without ECHO the
    // editor alone draws them.
    tc.c_lflag &= ~(ECHO | ICANON);
    tc.c_iflag &= ~(ISTRIP | INPCK);
    // A read is satisfied by one byte and has no timer, which suits Tty_ReadByte taking single
    // bytes.
    tc.c_cc[VMIN] = 1;
    tc.c_cc[VTIME] = 0;
    if (tcsetattr(tty_in, TCSADRAIN, &tc) == -1) {
        Sys_Printf("tcsetattr failed: %s\n", strerror(errno));
        Sys_Printf("terminal support may not work correctly. Use +set in_tty 0 to disable it\n");
    }
    tty_enabled = true;

    const char* term = getenv("TERM");
    if (term && strcmp(term, "linux") && strcmp(term, "xterm") && strcmp(term, "xterm-color") &&
        strcmp(term, "screen")) {
        Sys_Printf("WARNING: terminal type '%s' is unknown. terminal support may not work correctly\n", term);
    }
    Sys_Printf("terminal support enabled ( use +set in_tty 0 to disabled )\n");
}

void Posix_RestoreTerminal() {
    if (!tty_enabled) {
        return;
    }
    Sys_Printf("shutdown terminal support\n");
    if (tcsetattr(tty_in, TCSADRAIN, &tty_tc) == -1) {
        Sys_Printf("tcsetattr failed: %s\n", strerror(errno));
    }
    tty_enabled = false;
    // Drops any hide still open, so that a terminal enabled later starts with a balanced counter.
    input_hide = 0;
}

void Posix_RestoreTerminalNow() {
    // Signal context: one system call, no printing, and the raw mode stays
    // recorded so the orderly exit still reports and restores it.
    if (tty_enabled) {
        // TCSANOW applies the settings at once, where TCSADRAIN would first wait for pending
        // output.
        tcsetattr(tty_in, TCSANOW, &tty_tc);
    }
}

// Empties the history only; the terminal's settings are put back by the restoring functions.
void Posix_Shutdown() {
    for (int i = 0; i < COMMAND_HISTORY; i++) {
        history[i].Clear();
    }
    history_count = 0;
    history_start = 0;
    history_current = 0;
}

// Once 64 lines are held, the new one replaces the oldest: the 65th goes to slot 0 and slot 1
// becomes the oldest.
static void Tty_StoreHistory(const char* line) {
    if (history_count < COMMAND_HISTORY) {
        history[history_count++] = line;
    } else {
        history[history_start] = line;
        history_start = (history_start + 1) % COMMAND_HISTORY;
    }
}

static void Tty_ShowHistory() {
    if (history_current) {
        // With 3 lines stored and history_current 1, (0 + 3 - 1) % 64 gives slot 2, the newest. In
        // a full ring starting at 1 the same step gives 64 % 64, slot 0, again the newest.
        int slot = (history_start + history_count - history_current) % COMMAND_HISTORY;
        input_field->SetBuffer(history[slot].c_str());
    } else {
        input_field->PutBack();
    }
}

// Reports a sequence the editor does not know and throws away what is typed after it.
static char* Tty_Drop(const char* fmt, ...) TW_SYS_PRINTF(1, 2);
// Closes the hide opened by Tty_LineInput. The null it returns lets a caller pass it straight on
// as "no line yet".
static char* Tty_Drop(const char* fmt, ...) {
    va_list argptr;
    va_start(argptr, fmt);
    Sys_VPrintf(fmt, argptr);
    va_end(argptr);
    tty_FlushIn();
    tty_Show();
    return nullptr;
}

// Handles the bytes after an escape; true when the line editor goes on reading.
static bool Tty_Escape(char*& result) {
    // Each path that returns false has already shown the line again, so the caller must return
    // without another tty_Show.
    result = nullptr;
    char key;
    if (!Tty_ReadByte(key)) {
        Tty_Drop("dropping sequence: '27' ");
        return false;
    }
    if (key == 'O') {
        if (!Tty_ReadByte(key)) {
            Tty_Drop("dropping sequence: '27' '79' ");
            return false;
        }
        switch (key) {
            case 'F':
                input_field->SetCursor(static_cast<int>(strlen(input_field->GetBuffer())));
                return true;
            case 'H':
                input_field->SetCursor(0);
                return true;
            default:
                Tty_Drop("dropping sequence: '27' '79' '%d' ", key);
                return false;
        }
    }
    if (key != '[') {
        Tty_Drop("dropping sequence: '27' '%d' ", key);
        return false;
    }
    if (!Tty_ReadByte(key)) {
        Tty_Drop("dropping sequence: '27' '91' ");
        return false;
    }
    switch (key) {
        case 'A':
        case 'B':
            if (key == 'A') {
                // The typed line is saved only when leaving position 0; saving it at any other
                // position would replace it with a history entry.
                if (history_current == 0) {
                    input_field->KeepAside();
                }
                // With 3 stored lines, repeated presses go 1, 2, 3 and back to 0, the typed line.
                // An empty history computes % 1 and stays at 0.
                history_current = (history_current + 1) % (history_count + 1);
            } else {
                if (history_current == 0) {
                    input_field->KeepAside();
                    // Going down from the typed line wraps round to the oldest entry.
                    history_current = history_count;
                } else {
                    history_current--;
                }
            }
            Tty_ShowHistory();
            tty_Show();
            return false;
        case 'C':
            input_field->KeyDownEvent(K_RIGHTARROW);
            return true;
        case 'D':
            input_field->KeyDownEvent(K_LEFTARROW);
            return true;
        case '1':
        case '2':
        case '3':
        case '4': {
            // Home, insert, delete and end arrive here as a digit followed by '~', so one more
            // byte is needed before acting.
            const char digit = key;
            char tilde;
            if (!Tty_ReadByte(tilde)) {
                if (digit == '3') {
                    Tty_Drop("dropping sequence: '27' '91' '51' ");
                    return false;
                }
                tilde = digit;
            }
            if (tilde != '~') {
                switch (digit) {
                    case '1':
                        Tty_Drop("dropping sequence: '27' '91' '49' '%d' ", tilde);
                        break;
                    case '2':
                        Tty_Drop("dropping sequence: '27' '91' '50' '%d' ", tilde);
                        break;
                    case '3':
                        Tty_Drop("dropping sequence: '27' '91' '51' '%d'", tilde);
                        break;
                    default:
                        Tty_Drop("dropping sequence: '27' '91' '52' '%d' ", tilde);
                        break;
                }
                return false;
            }
            switch (digit) {
                case '1':
                    input_field->SetCursor(0);
                    break;
                case '2':
                    input_field->KeyDownEvent(K_INS);
                    break;
                case '3':
                    input_field->KeyDownEvent(K_DEL);
                    break;
                default:
                    input_field->SetCursor(static_cast<int>(strlen(input_field->GetBuffer())));
                    break;
            }
            return true;
        }
        default:
            Tty_Drop("dropping sequence: '27' '91' '%d' ", key);
            return false;
    }
}

// Handles all waiting bytes under one hide, so a burst of typing is redrawn once. It returns early
// at a newline, a history step or a dropped sequence; bytes behind a newline wait for the next
// call. The returned line lives in input_ret and lasts until the next one is finished.
static char* Tty_LineInput() {
    char key;
    if (!Tty_ReadByte(key)) {
        return nullptr;
    }
    tty_Hide();
    while (true) {
        // As a signed value a byte above 127 turns negative, misses the printable range below and
        // is dropped.
        const int c = static_cast<signed char>(key);
        switch (c) {
            case 1:
                input_field->SetCursor(0);
                break;
            case 5:
                input_field->SetCursor(static_cast<int>(strlen(input_field->GetBuffer())));
                break;
            case 8:
            case 127:
                input_field->CharEvent(K_BACKSPACE);
                break;
            case 9:
                input_field->AutoComplete();
                break;
            case 10:
                // The text is copied before Clear empties the field, and shown before the newline,
                // so the finished line stays on the screen. An empty line is returned and stored
                // in the history like any other.
                koStr::Copynz(input_ret, input_field->GetBuffer(), sizeof(input_ret));
                tty_Show();
                Tty_Put('\n');
                input_field->Clear();
                Tty_StoreHistory(input_ret);
                history_current = 0;
                return input_ret;
            case 27: {
                char* result;
                if (!Tty_Escape(result)) {
                    return result;
                }
                break;
            }
            default:
                if (c >= 32 && c <= 126) {
                    input_field->CharEvent(c);
                } else {
                    return Tty_Drop("dropping sequence: '%d' ", c);
                }
                break;
        }
        if (!Tty_ReadByte(key)) {
            tty_Show();
            return nullptr;
        }
    }
}

char* Posix_ConsoleInput() {
    if (tty_enabled) {
        return Tty_LineInput();
    }
    if (input_eof) {
        return nullptr;
    }

    fd_set fdset;
    struct timeval timeout;
    FD_ZERO(&fdset);
    FD_SET(tty_in, &fdset);
    // A zero timeout makes select only look, so a frame is not held up when nothing was typed.
    timeout.tv_sec = 0;
    timeout.tv_usec = 0;
    if (select(tty_in + 1, &fdset, nullptr, nullptr, &timeout) == -1 || !FD_ISSET(tty_in, &fdset)) {
        return nullptr;
    }
    // A read ends wherever the pipe's chunk ends, not at a line's end: bytes
    // of an unfinished line wait for the rest, so no line is ever split in
    // two commands. Every complete line read so far goes out at once.
    ssize_t len = read(tty_in, pipe_pending + pipe_pending_length, sizeof(pipe_pending) - 1 - pipe_pending_length);
    if (len < 0) {
        Sys_Printf("read failed: %s\n", strerror(errno));
        return nullptr;
    }
    if (len == 0) {
        // end of input: the engine goes on without a console, after running
        // a last line that came without its newline
        input_eof = true;
        // What is left of an overlong line is discarded here as well instead of running as a last
        // command.
        const int count = pipe_skipping_line ? 0 : pipe_pending_length;
        pipe_pending_length = 0;
        if (count == 0) {
            return nullptr;
        }
        memcpy(pipe_lines, pipe_pending, count);
        pipe_lines[count] = '\0';
        return pipe_lines;
    }
    pipe_pending_length += static_cast<int>(len);

    // Looks back for the last newline. With a, newline, b, newline, c pending, `end` becomes 4:
    // "a" and "b" go out together as one string with a newline between them, and "c" waits.
    int end = pipe_pending_length;
    while (end > 0 && pipe_pending[end - 1] != '\n') {
        end--;
    }
    if (end == 0) {
        if (pipe_pending_length == static_cast<int>(sizeof(pipe_pending)) - 1) {
            // a line longer than any command can be is dropped whole
            Sys_Printf("read overflow\n");
            pipe_skipping_line = true;
            // Emptying the buffer also leaves room for the next read; a read of size zero would
            // return 0 and be taken for the end of input.
            pipe_pending_length = 0;
        }
        return nullptr;
    }
    int start = 0;
    if (pipe_skipping_line) {
        // memchr finds a newline here because `end` is above zero only when one precedes it.
        start = static_cast<int>(static_cast<char*>(memchr(pipe_pending, '\n', end)) - pipe_pending) + 1;
        pipe_skipping_line = false;
    }
    // the newline that ends the last line is left off, as for a single line
    const int count = end - start - 1;
    // The count is -1 when the skipped line's newline was the last one read: with `start` and
    // `end` both 3 there is nothing to run and null is returned. An empty line has count 0 and is
    // returned as an empty string.
    if (count >= 0) {
        memcpy(pipe_lines, pipe_pending + start, count);
        pipe_lines[count] = '\0';
    }
    pipe_pending_length -= end;
    // The unfinished rest moves to the front, where the next read appends to it; the two ranges
    // may overlap, hence memmove.
    memmove(pipe_pending, pipe_pending + end, pipe_pending_length);
    return count >= 0 ? pipe_lines : nullptr;
}

/*
==============================================================
Printing
==============================================================
*/

void Sys_VPrintf(const char* fmt, va_list arg) {
    // Takes the typed line away so the output starts in its place, then draws the line again
    // behind the text. Without an enabled terminal both calls do nothing.
    tty_Hide();
    vfprintf(Tty_Out(), fmt, arg);
    fflush(Tty_Out());
    tty_Show();
}

void Sys_Printf(const char* fmt, ...) {
    va_list argptr;
    va_start(argptr, fmt);
    Sys_VPrintf(fmt, argptr);
    va_end(argptr);
}

// Debug text takes the same path as ordinary output, so it also keeps the typed line intact.
void Sys_DebugVPrintf(const char* fmt, va_list arg) {
    Sys_VPrintf(fmt, arg);
}

void Sys_DebugPrintf(const char* fmt, ...) {
    va_list argptr;
    va_start(argptr, fmt);
    Sys_VPrintf(fmt, argptr);
    va_end(argptr);
}
