#ifndef TW_FRAMEWORK_CONSOLELOCAL_H
#define TW_FRAMEWORK_CONSOLELOCAL_H

#include <cstdint>
#include <string>

#include "framework/Console.h"
#include "framework/EditField.h"
#include "library/Str.h"

class koCVar;
class koMaterial;

const int CON_TOTAL_LINES = 768;
const int CON_LINE_CELLS = 256;
const int CON_NOTIFY_TIMES = 4;
const int CON_HISTORY = 64;
const int CON_MAX_PRINTED_TEXT = 1572864;
const int CON_DEFAULT_COLOR = 10;

// The last `capacity` characters printed, kept for re-wrapping at a new line
// width. Appending costs the same however much was printed before: the text
// grows geometrically up to the cap and then wraps around in place.
class koPrintedText {
public:
    explicit koPrintedText(int capacity) : capacity(capacity) {}

    void Append(const char* text);
    void Clear();
    int Length() const { return length; }
    // The kept text in order, as one string.
    std::string Linear() const;

private:
    int capacity;
    std::string ring;  // grows to `capacity`, then holds the text from `head` round
    int head = 0;
    int length = 0;
};

// The console: a ring of coloured, word-wrapped lines, the input line with its
// history, and the panel that slides down over the screen.
class koConsoleLocal : public koConsole {
public:
    koConsoleLocal();

    void Init() override;
    void Shutdown() override;
    void LoadGraphics() override;
    bool ProcessEvent(const sysEvent_s* event, bool forceAccept) override;
    bool Active() override { return isOpen; }
    void ClearNotifyLines() override;
    void Close() override;
    void Draw(bool forceFullScreen) override;
    void Print(const char* text) override;

    void Clear();
    void Dump(const char* fileName);
    void PrintToBuffer(const char* text, bool markNotify);
    void Linefeed();
    void RebuildBufferFromHistory();
    void UpdateLayoutMetrics(bool force);
    void LoadCommandHistory();
    void SaveCommandHistory();
    void KeyDownEvent(int key);
    void PageUp();
    void PageDown();
    // The oldest line the ring still holds: line 0 until the ring wraps. Mends
    // a fault: line 0 on a wrapped ring showed a page of overwritten lines.
    void Top() { bottomLine = currentLine > CON_TOTAL_LINES - 1 ? currentLine - (CON_TOTAL_LINES - 1) : 0; }
    void Bottom() { bottomLine = currentLine; }
    void Scroll();
    void SetDisplayFraction(float fraction);
    void UpdateDisplayFraction();
    int16_t* LinePtr(int n) { return lines[((n % CON_TOTAL_LINES) + CON_TOTAL_LINES) % CON_TOTAL_LINES]; }

    void DrawSolidConsole(float fraction);
    void DrawNotify();
    void DrawInput();
    // Cells 0 .. lineWidth - 1 of line n at the given height, colour changes
    // carried in `currentColor`.
    void DrawLineCells(int n, float y, int& currentColor);

    const koMaterial* fontMaterial;
    bool isOpen;
    int16_t lines[CON_TOTAL_LINES][CON_LINE_CELLS];
    int currentLine;
    int column;
    int bottomLine;
    int pageKeyTime;
    float shownFraction;
    float targetFraction;
    int fractionTime;
    int shownHeight;
    int lineTimes[CON_NOTIFY_TIMES];
    koEditField historyFields[CON_HISTORY];
    int historyCount;
    int historyCursor;
    bool historyLoaded;
    koEditField inputField;
    int lineWidth;
    float smallCharWidth;
    float bigCharWidth;
    koPrintedText printedText;
    const koMaterial* whiteMaterial;
    const koMaterial* consoleMaterial;
};

extern koConsoleLocal localConsole;

extern koCVar con_speed;
extern koCVar con_notifyTime;
extern koCVar con_noPrint;

// The overlays in the top right corner and their text drawers.
void Con_DrawSmallStringExt(float x, float y, const char* text);
void SCR_DrawTextRightAlign(float& y, const char* format, ...) TW_STR_PRINTF(2, 3);
void SCR_DrawTextLeftAlign(float& y, const char* format, ...) TW_STR_PRINTF(2, 3);
float SCR_DrawFPS(float y);
float SCR_DrawMemoryUsage(float y);
float SCR_DrawAsyncStats(float y);
void SCR_DrawSoundDecoders(float y);

#endif
