/*
 * Runs the drop-down console: printed text, scrolling, the command line and its history. Print
 * stores the raw text in a ring and lays it out into a grid of coloured cells; when the screen
 * shape changes the line width, the grid is rebuilt from the raw text. Lines are numbered by a
 * growing currentLine that wraps round the fixed rows, and bottomLine is the last line in view, so
 * it must stay within CON_TOTAL_LINES - 1 of currentLine. Events enter through ProcessEvent, which
 * opens or closes the console and passes keys to KeyDownEvent and characters to the input field.
 */
#include <cmath>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/CommonLocal.h"
#include "framework/ConsoleLocal.h"
#include "framework/DeclManager.h"
#include "framework/EventLoop.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/KeyInput.h"
#include "framework/Session.h"
#include "library/CmdArgs.h"
#include "library/ReplacingFile.h"
#include "renderer/RenderSystem.h"
#include "sys/Sys.h"

// Measured in display fractions per second: at 3 the usual opening to 0.5 takes about 167 ms. At
// 0.1 or below the console jumps to its target.
koCVar con_speed("con_speed", "3", CVF_SYSTEM, "speed at which the console moves up and down");
koCVar con_notifyTime("con_notifyTime", "3", CVF_SYSTEM,
                      "time messages are displayed onscreen when console is pulled up");
koCVar con_noPrint("con_noPrint", "1", CVF_BOOL | CVF_SYSTEM | CVF_NOTCHEAT,
                   "print on the console but not onscreen when console is pulled up",
                   koCmdSystem::ArgCompletion_Boolean);

koConsoleLocal localConsole;
koConsole* console = &localConsole;

// The terminal console's line; it completes names as this console does.
static koTerminalEditField terminalLine;

static const char* const historyFileName = "consolehistory.dat";
// Each cell holds the colour in its high byte and the character in its low byte.
static const int16_t printedBlank = (CON_DEFAULT_COLOR << 8) | ' ';
static const int16_t clearedBlank = (5 << 8) | ' ';

static bool FileSystemReady() {
    return fileSystem != nullptr && fileSystem->IsInitialized();
}

static void FillLines(int16_t (*lines)[CON_LINE_CELLS], int16_t cell) {
    for (int i = 0; i < CON_TOTAL_LINES; i++) {
        for (int j = 0; j < CON_LINE_CELLS; j++) {
            lines[i][j] = cell;
        }
    }
}

// ---------------------------------------------------------------------------
// Printed text

void koPrintedText::Append(const char* text) {
    int n = static_cast<int>(strlen(text));
    // Text that fills the ring on its own replaces everything, and its last capacity characters
    // are kept.
    if (n >= capacity) {
        ring.assign(text + (n - capacity), static_cast<size_t>(capacity));
        head = 0;
        length = capacity;
        return;
    }
    // Below full size the ring grows as a plain string with head at 0, so little output takes
    // little memory. The first text that would overflow it makes it full size, and from then on
    // writes wrap.
    if (static_cast<int>(ring.size()) < capacity) {
        if (length + n <= capacity) {
            ring.append(text, static_cast<size_t>(n));
            length += n;
            return;
        }
        ring.resize(static_cast<size_t>(capacity));
    }
    // With capacity 10, length 8 and head 0, five new characters start at tail 8: two go to the
    // end and three to the front. Length becomes 13, so head moves on by 3 to the oldest character
    // kept and length returns to 10.
    const int tail = (head + length) % capacity;
    const int first = n < capacity - tail ? n : capacity - tail;
    memcpy(&ring[static_cast<size_t>(tail)], text, static_cast<size_t>(first));
    memcpy(&ring[0], text + first, static_cast<size_t>(n - first));
    length += n;
    if (length > capacity) {
        head = (head + (length - capacity)) % capacity;
        length = capacity;
    }
}

// Swapping with an empty string lets go of the memory, which clear() need not do. head must return
// to 0 because the ring grows from the front again.
void koPrintedText::Clear() {
    std::string().swap(ring);
    head = 0;
    length = 0;
}

std::string koPrintedText::Linear() const {
    const int first = length < capacity - head ? length : capacity - head;
    std::string out(ring, static_cast<size_t>(head), static_cast<size_t>(first));
    out.append(ring, 0, static_cast<size_t>(length - first));
    return out;
}

// ---------------------------------------------------------------------------
// Commands

static void Con_Clear_f(const koCmdArgs&) {
    localConsole.Clear();
}

static void Con_Dump_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Printf("usage: conDump <filename>\n");
        return;
    }
    koStr fileName = args.GetArg(1);
    fileName.DefaultFileExtension(".txt");
    common->Printf("Dumped console text to %s.\n", fileName.c_str());
    localConsole.Dump(fileName.c_str());
}

// ---------------------------------------------------------------------------

koConsoleLocal::koConsoleLocal()
    : fontMaterial(nullptr),
      isOpen(false),
      currentLine(0),
      column(0),
      bottomLine(0),
      pageKeyTime(0),
      shownFraction(0.0f),
      targetFraction(0.0f),
      fractionTime(0),
      shownHeight(0),
      historyCount(0),
      historyCursor(0),
      historyLoaded(false),
      lineWidth(0),
      smallCharWidth(0.0f),
      bigCharWidth(0.0f),
      printedText(CON_MAX_PRINTED_TEXT),
      whiteMaterial(nullptr),
      consoleMaterial(nullptr) {
    memset(lines, 0, sizeof(lines));
    memset(lineTimes, 0, sizeof(lineTimes));
}

void koConsoleLocal::Init() {
    // The value -1 tells Scroll that no page key has been pressed yet.
    pageKeyTime = -1;
    isOpen = false;
    shownFraction = 0.0f;
    targetFraction = 0.0f;
    lineWidth = 78;
    smallCharWidth = 8.0f;
    bigCharWidth = 16.0f;
    printedText.Clear();
    inputField.Clear();
    for (koEditField& field : historyFields) {
        field.Clear();
    }
    historyCount = 0;
    historyCursor = 0;
    historyLoaded = false;
    UpdateLayoutMetrics(true);
    // Does nothing while the file system is not ready; KeyDownEvent then tries again when a key is
    // pressed.
    LoadCommandHistory();
    Sys_SetTerminalLine(&terminalLine);
    cmdSystem->AddCommand("clear", Con_Clear_f, CMDF_SYSTEM, "clears the console");
    cmdSystem->AddCommand("conDump", Con_Dump_f, CMDF_SYSTEM, "dumps the console text to a file");
}

void koConsoleLocal::Shutdown() {
    if (FileSystemReady()) {
        SaveCommandHistory();
    }
    cmdSystem->RemoveCommand("clear");
    cmdSystem->RemoveCommand("conDump");
}

void koConsoleLocal::LoadGraphics() {
    fontMaterial = declManager->FindMaterial("textures/bigchars");
    whiteMaterial = declManager->FindMaterial("_white");
    consoleMaterial = declManager->FindMaterial("console");
    UpdateLayoutMetrics(true);
}

void koConsoleLocal::ClearNotifyLines() {
    for (int& t : lineTimes) {
        t = 0;
    }
}

void koConsoleLocal::Close() {
    isOpen = false;
    shownFraction = 0.0f;
    targetFraction = 0.0f;
    fractionTime = com_frameTime;
    ClearNotifyLines();
}

void koConsoleLocal::SetDisplayFraction(float fraction) {
    targetFraction = fraction;
    // Restarts the clock, since UpdateDisplayFraction can leave fractionTime alone while the
    // console is at rest. Otherwise the first step would cover the whole idle time.
    fractionTime = com_frameTime;
}

// Moves by speed times elapsed seconds and stops at the target: at speed 3 a 16 ms frame adds
// 0.048, so going from 0 to 0.5 takes 11 such frames.
void koConsoleLocal::UpdateDisplayFraction() {
    const float speed = con_speed.GetFloat();
    if (speed <= 0.1f) {
        shownFraction = targetFraction;
        fractionTime = com_frameTime;
        return;
    }
    if (targetFraction < shownFraction) {
        shownFraction -= speed * static_cast<float>(com_frameTime - fractionTime) * 0.001f;
        if (shownFraction < targetFraction) {
            shownFraction = targetFraction;
        }
        fractionTime = com_frameTime;
    } else if (targetFraction > shownFraction) {
        shownFraction += speed * static_cast<float>(com_frameTime - fractionTime) * 0.001f;
        if (shownFraction > targetFraction) {
            shownFraction = targetFraction;
        }
        fractionTime = com_frameTime;
    }
}

// ---------------------------------------------------------------------------
// Text

void koConsoleLocal::UpdateLayoutMetrics(bool force) {
    const int w = renderSystem != nullptr ? renderSystem->GetScreenWidth() : 0;
    const int h = renderSystem != nullptr ? renderSystem->GetScreenHeight() : 0;
    float columns = 80.0f;
    float small = 8.0f;
    float big = 16.0f;
    if (w > 0 && h > 0) {
        const float aspect = static_cast<float>(w) / static_cast<float>(h);
        if (aspect > 0.0f) {
            // Scales the characters so they keep their shape on screens that are not 4:3. At
            // 1920x1080 s is 0.75, so small characters are 6 units wide, 640 / 6 rounds to 107
            // columns and lineWidth becomes 105; at 4:3 s is 1 and lineWidth is 78.
            const float s = (4.0f / 3.0f) / aspect;
            if (s < 0.25f) {
                columns = 320.0f;
                small = 2.0f;
                big = 4.0f;
            } else if (s > 8.0f) {
                columns = 10.0f;
                small = 64.0f;
                big = 128.0f;
            } else {
                small = 8.0f * s;
                columns = 640.0f / small;
                big = 16.0f * s;
            }
        }
    }
    int newWidth = static_cast<int>(std::lround(columns)) - 2;
    if (newWidth < 8) {
        newWidth = 8;
    } else if (newWidth > 255) {
        newWidth = 255;
    }
    if (!force && newWidth == lineWidth && std::fabs(small - smallCharWidth) < 0.001f &&
        std::fabs(big - bigCharWidth) < 0.001f) {
        return;
    }
    const int oldWidth = lineWidth;
    lineWidth = newWidth;
    smallCharWidth = small;
    bigCharWidth = big;
    inputField.SetWidthInChars(lineWidth);
    for (koEditField& field : historyFields) {
        field.SetWidthInChars(lineWidth);
    }
    if (column > lineWidth - 1) {
        column = lineWidth - 1;
    }
    if (bottomLine < currentLine - (CON_TOTAL_LINES - 1)) {
        bottomLine = currentLine - (CON_TOTAL_LINES - 1);
    }
    if (newWidth != oldWidth && oldWidth > 0 && printedText.Length() > 0) {
        RebuildBufferFromHistory();
    }
}

void koConsoleLocal::Print(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    // Must come before Append: a width change here prints the stored text again, and text already
    // stored would then appear twice.
    UpdateLayoutMetrics(false);
    printedText.Append(text);
    PrintToBuffer(text, true);
}

void koConsoleLocal::PrintToBuffer(const char* text, bool markNotify) {
    int color = CON_DEFAULT_COLOR;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        if (koStr::IsColor(reinterpret_cast<const char*>(p))) {
            // A colour code takes two characters and no cell. The digit '0' restores the default
            // colour and others use their low four bits, so '3' gives 3. Each call starts in the
            // default colour.
            color = p[1] == '0' ? CON_DEFAULT_COLOR : (p[1] & 15);
            p += 2;
            continue;
        }
        const unsigned char c = *p;
        if (c > ' ') {
            const int16_t* line = LinePtr(currentLine);
            // At the start of a word, measures it and breaks the line first if the word would
            // reach the end: width 78, column 75 and a five-letter word give 80, so it moves down.
            // A word as long as a line stays, since it has to be split anyway.
            if (column == 0 || (line[column - 1] & 0xff) <= ' ') {
                int wordLength = 0;
                while (wordLength<lineWidth&& static_cast<signed char>(p[wordLength])> ' ') {
                    wordLength++;
                }
                if (wordLength < lineWidth && column + wordLength >= lineWidth) {
                    Linefeed();
                }
            }
        }
        switch (c) {
            case '\n':
                Linefeed();
                break;
            case '\r':
                column = 0;
                break;
            case '\t':
                // Fills at least one cell and stops at a multiple of 4: from column 5 it fills 5,
                // 6 and 7. A line feed sets column to 0, which also ends the loop.
                do {
                    LinePtr(currentLine)[column] = static_cast<int16_t>((color << 8) | ' ');
                    column++;
                    if (column >= lineWidth) {
                        Linefeed();
                    }
                } while ((column & 3) != 0);
                break;
            default:
                LinePtr(currentLine)[column] = static_cast<int16_t>((color << 8) | c);
                column++;
                if (column >= lineWidth) {
                    Linefeed();
                }
                break;
        }
        p++;
    }
    if (markNotify && currentLine >= 0) {
        lineTimes[currentLine % CON_NOTIFY_TIMES] = com_frameTime;
    }
}

void koConsoleLocal::Linefeed() {
    if (currentLine >= 0) {
        lineTimes[currentLine % CON_NOTIFY_TIMES] = com_frameTime;
    }
    column = 0;
    // A view at the end follows the new line. A scrolled-back view stays where it is until its
    // bottom line would fall out of the rows held, and is then pushed forward.
    if (bottomLine == currentLine) {
        bottomLine++;
        currentLine++;
    } else {
        currentLine++;
        if (bottomLine < currentLine - (CON_TOTAL_LINES - 1)) {
            bottomLine = currentLine - (CON_TOTAL_LINES - 1);
        }
    }
    // The row may still hold a line from CON_TOTAL_LINES earlier, so it is blanked before use.
    int16_t* line = LinePtr(currentLine);
    for (int i = 0; i < CON_LINE_CELLS; i++) {
        line[i] = printedBlank;
    }
}

void koConsoleLocal::RebuildBufferFromHistory() {
    const int back = currentLine - bottomLine;
    FillLines(lines, printedBlank);
    bottomLine = currentLine = column = 0;
    if (printedText.Length() > 0) {
        PrintToBuffer(printedText.Linear().c_str(), false);
        if (back < 1) {
            bottomLine = currentLine;
        } else {
            bottomLine = currentLine - (back < CON_TOTAL_LINES - 1 ? back : CON_TOTAL_LINES - 1);
            if (bottomLine < 0) {
                bottomLine = 0;
            }
        }
    }
    // Linefeed stamps the times even when markNotify is false, so the reprint would make old lines
    // look new. They are cleared, and the last line alone is stamped.
    ClearNotifyLines();
    lineTimes[currentLine % CON_NOTIFY_TIMES] = com_frameTime;
}

void koConsoleLocal::Clear() {
    FillLines(lines, clearedBlank);
    // The raw text must go too, or the next width change would bring the cleared lines back.
    printedText.Clear();
    bottomLine = currentLine;
}

void koConsoleLocal::Dump(const char* fileName) {
    koReplacingFile out(fileName, "fs_savepath");
    koFile* f = out.File();
    if (f == nullptr) {
        common->Warning("couldn't open %s", fileName);
        return;
    }
    // Starts at the oldest line still held and skips leading blank lines. If all of them are
    // blank, l ends past currentLine and an empty file is committed.
    int l = currentLine - (CON_TOTAL_LINES - 1);
    if (l < 0) {
        l = 0;
    }
    for (; l <= currentLine; l++) {
        const int16_t* line = LinePtr(l);
        int x = 0;
        while (x < lineWidth && (line[x] & 0xff) <= ' ') {
            x++;
        }
        if (x < lineWidth) {
            break;
        }
    }
    char buffer[CON_LINE_CELLS + 2];
    for (; l <= currentLine; l++) {
        const int16_t* line = LinePtr(l);
        int length = 0;
        for (int x = 0; x < lineWidth; x++) {
            buffer[length++] = static_cast<char>(line[x] & 0xff);
        }
        while (length > 0 && static_cast<signed char>(buffer[length - 1]) <= ' ') {
            length--;
        }
        buffer[length++] = '\r';
        buffer[length++] = '\n';
        f->Write(buffer, length);
    }
    out.CommitOrWarn();
}

// ---------------------------------------------------------------------------
// History

void koConsoleLocal::LoadCommandHistory() {
    if (historyLoaded || !FileSystemReady()) {
        return;
    }
    // Set before the read, so a missing file is not looked for again on each key press.
    historyLoaded = true;
    void* buffer = nullptr;
    const int length = fileSystem->ReadFile(historyFileName, &buffer, nullptr);
    if (length < 0 || buffer == nullptr) {
        return;
    }
    const char* text = static_cast<const char*>(buffer);
    char entry[MAX_EDIT_LINE];
    int start = 0;
    // Runs one step past the text so that a last line without a newline still counts, while a
    // trailing newline adds no empty entry: "a\r\nb" and "a\r\nb\n" both give a and b.
    for (int i = 0; i <= length; i++) {
        const bool atEnd = i == length;
        if (!atEnd && text[i] != '\n') {
            continue;
        }
        if (atEnd && start == length) {
            break;
        }
        int end = i;
        if (!atEnd && end > start && text[end - 1] == '\r') {
            end--;
        }
        int n = end - start;
        if (n > MAX_EDIT_LINE - 1) {
            n = MAX_EDIT_LINE - 1;
        }
        memcpy(entry, text + start, n);
        entry[n] = '\0';
        historyFields[historyCount % CON_HISTORY].SetBuffer(entry);
        historyCount++;
        start = i + 1;
    }
    historyCursor = historyCount;
    fileSystem->FreeFile(buffer);
}

void koConsoleLocal::SaveCommandHistory() {
    if (!FileSystemReady()) {
        return;
    }
    // Mends a fault: a failed write left a cut history in place of the whole one.
    koReplacingFile out(historyFileName, "fs_savepath");
    koFile* f = out.File();
    if (f == nullptr) {
        return;
    }
    // Entries are written oldest first, so loading restores their order. historyCount keeps
    // growing after the ring wraps, so count limits the loop to entries that still exist.
    const int count = historyCount < CON_HISTORY ? historyCount : CON_HISTORY;
    for (int i = historyCount - count; i < historyCount; i++) {
        const char* text = historyFields[i % CON_HISTORY].GetBuffer();
        f->Write(text, static_cast<int>(strlen(text)));
        f->Write("\n", 1);
    }
    out.Commit();
}

// ---------------------------------------------------------------------------
// Input

bool koConsoleLocal::ProcessEvent(const sysEvent_s* event, bool forceAccept) {
    if (event == nullptr) {
        return false;
    }
    const int unshiftedKey = Sys_GetConsoleKey(false);
    const int shiftedKey = Sys_GetConsoleKey(true);
    const bool consoleKey =
        event->eventType == SE_KEY && (event->value == unshiftedKey || event->value == shiftedKey);
    // With forceAccept the toggle key loses its role and the console takes input even while
    // closed. Without it, the press toggles the console and the release is swallowed.
    if (consoleKey && !forceAccept) {
        if (event->value2 == 0) {
            return true;
        }
        inputField.ClearAutoComplete();
        if (isOpen) {
            Close();
            Sys_GrabMouseCursor(true);
            cvarSystem->SetCVarBool("ui_chat", false);
        } else {
            inputField.Clear();
            isOpen = true;
            SetDisplayFraction(koKeyInput::IsDown(K_SHIFT) ? 0.2f : 0.5f);
            cvarSystem->SetCVarBool("ui_chat", true);
        }
        return true;
    }
    if (!isOpen && !forceAccept) {
        return false;
    }
    if (event->eventType == SE_CHAR) {
        // The toggle key can also arrive as a character, which is dropped here so that it does not
        // land in the command line.
        if (event->value == unshiftedKey || event->value == shiftedKey) {
            return true;
        }
        inputField.CharEvent(event->value);
        return true;
    }
    if (event->eventType == SE_KEY) {
        if (event->value2 != 0) {
            KeyDownEvent(event->value);
        }
        return true;
    }
    return false;
}

void koConsoleLocal::KeyDownEvent(int key) {
    if (!historyLoaded) {
        LoadCommandHistory();
    }
    const bool ctrl = koKeyInput::IsDown(K_CTRL);

    if (key >= K_F1 && key <= K_F12) {
        koKeyInput::ExecKeyBinding(key);
        return;
    }
    if (key == 'l' && ctrl) {
        Clear();
        return;
    }
    if (key == K_ENTER || key == K_KP_ENTER) {
        common->Printf("]%s\n", inputField.GetBuffer());
        cmdSystem->BufferCommandText(EXEC_APPEND, inputField.GetBuffer());
        cmdSystem->BufferCommandText(EXEC_APPEND, "\n");
        historyFields[historyCount % CON_HISTORY] = inputField;
        historyCount++;
        // One past the newest entry means that none is selected, so the next up key steps to the
        // command just entered.
        historyCursor = historyCount;
        if (FileSystemReady()) {
            SaveCommandHistory();
        }
        inputField.Clear();
        inputField.SetWidthInChars(lineWidth);
        if (session != nullptr) {
            session->UpdateScreen(true);
        }
        return;
    }
    if (key == K_TAB) {
        inputField.AutoComplete();
        return;
    }
    if (key == K_UPARROW || (ctrl && (key == 'p' || key == 'P'))) {
        // Stops at the oldest entry still in the ring, or at entry 0 while the ring is not yet
        // full.
        if (historyCount - historyCursor < CON_HISTORY && historyCursor > 0) {
            historyCursor--;
        }
        inputField = historyFields[historyCursor % CON_HISTORY];
        return;
    }
    if (key == K_DOWNARROW || (ctrl && (key == 'n' || key == 'N'))) {
        if (historyCursor == historyCount) {
            return;
        }
        historyCursor++;
        inputField = historyFields[historyCursor % CON_HISTORY];
        return;
    }
    // Without Ctrl, Home and End fall through to the input field.
    if (key == K_HOME && ctrl) {
        Top();
        return;
    }
    if (key == K_END && ctrl) {
        Bottom();
        return;
    }
    if (key == K_PGUP) {
        PageUp();
        // Starts the delay that Scroll waits out before it repeats the key; the mouse wheel sets
        // no time.
        pageKeyTime = eventLoop->Milliseconds();
        return;
    }
    if (key == K_PGDN) {
        PageDown();
        pageKeyTime = eventLoop->Milliseconds();
        return;
    }
    if (key == K_MWHEELUP) {
        PageUp();
        return;
    }
    if (key == K_MWHEELDOWN) {
        PageDown();
        return;
    }
    inputField.KeyDownEvent(key);
}

void koConsoleLocal::PageUp() {
    bottomLine -= 2;
    if (bottomLine < currentLine - (CON_TOTAL_LINES - 1)) {
        bottomLine = currentLine - (CON_TOTAL_LINES - 1);
    }
}

void koConsoleLocal::PageDown() {
    bottomLine += 2;
    if (bottomLine > currentLine) {
        bottomLine = currentLine;
    }
}

// Repeats a held page key: the first 200 ms after the press are left alone, then each call moves
// two more lines. Page up wins if both keys are down.
void koConsoleLocal::Scroll() {
    if (pageKeyTime == -1 || eventLoop->Milliseconds() - pageKeyTime < 200) {
        return;
    }
    if (koKeyInput::IsDown(K_PGUP)) {
        PageUp();
    } else if (koKeyInput::IsDown(K_PGDN)) {
        PageDown();
    }
}
