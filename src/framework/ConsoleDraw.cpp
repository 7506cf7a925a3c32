/*
 * Draws the drop-down console and the text overlays above it in a 640 by 480 coordinate space.
 * Draw() is the entry point: it refreshes the layout metrics, advances the scroll and slide state,
 * then paints either the solid panel or the few most recent lines, and last the overlays, so these
 * lie on top. Console text goes cell by cell from the line ring through DrawLineCells(), overlay
 * text through DrawPlainString(), and both end in DrawGlyph(). The renderer's current colour is
 * shared state, so helpers set it before drawing and the larger ones put white back.
 */
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/CommonLocal.h"
#include "framework/ConsoleLocal.h"
#include "framework/NetworkStatus.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/math/Vector.h"
#include "renderer/RenderSystem.h"
#include "sys/Sys.h"

koCVar com_showFPS("com_showFPS", "0", CVF_BOOL | CVF_SYSTEM | CVF_NOTCHEAT | CVF_ARCHIVE,
                   "show frames rendered per second", koCmdSystem::ArgCompletion_Boolean);
koCVar com_showMemoryUsage("com_showMemoryUsage", "0", CVF_BOOL | CVF_SYSTEM | CVF_NOTCHEAT,
                           "show total and per frame memory usage", koCmdSystem::ArgCompletion_Boolean);
koCVar com_showAsyncStats("com_showAsyncStats", "0", CVF_BOOL | CVF_SYSTEM | CVF_NOTCHEAT,
                          "show async network stats", koCmdSystem::ArgCompletion_Boolean);

static const float SCREEN_WIDTH = 640.0f;
static const float SCREEN_HEIGHT = 480.0f;
static const float CHAR_HEIGHT = 16.0f;

static const koVec4 kConsoleBackgroundColor(0.0f, 0.0f, 0.0f, 1.0f);
static const koVec4 kConsoleBorderColor(0.0f, 1.0f, 1.0f, 1.0f);
static const koVec4 kConsoleVersionColor(115.0f / 255.0f, 115.0f / 255.0f, 115.0f / 255.0f, 1.0f);

// The font is a grid of 16 by 16 glyphs, so a cell spans 1/16 = 0.0625 of the texture. The low
// four bits of the code pick the column and the next four the row: 'A' is 65, so column 1 and row
// 4, giving s = 0.0625 and t = 0.25.
static void DrawGlyph(float x, float y, float w, int c, const koMaterial* font) {
    const float s = static_cast<float>(c & 15) * 0.0625f;
    const float t = static_cast<float>((c >> 4) & 15) * 0.0625f;
    renderSystem->DrawStretchPic(x, y, w, CHAR_HEIGHT, s, t, s + 0.0625f, t + 0.0625f, font);
}

static void DrawWhiteRect(float x, float y, float w, float h, const koMaterial* white) {
    renderSystem->DrawStretchPic(x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f, white);
}

// A text in white at the given character width: colour escapes are skipped,
// blanks only advance.
static void DrawPlainString(float x, float y, float charWidth, const char* text) {
    renderSystem->SetColor(colorWhite);
    const char* s = text;
    while (*s != '\0') {
        if (koStr::IsColor(s)) {
            s += 2;
            continue;
        }
        if (*s != ' ') {
            DrawGlyph(x, y, charWidth, static_cast<unsigned char>(*s), localConsole.fontMaterial);
        }
        x += charWidth;
        s++;
    }
    renderSystem->SetColor(colorWhite);
}

// The version text: the first word of the engine's version line.
static int VersionText(char* out, int size) {
    // Stops at size - 1 to leave room for the terminator, so size must be at least 1. The returned
    // length leaves the terminator out.
    int n = 0;
    while (n < size - 1 && version[n] != '\0' && version[n] != ' ') {
        out[n] = version[n];
        n++;
    }
    out[n] = '\0';
    return n;
}

// ---------------------------------------------------------------------------

void koConsoleLocal::Draw(bool forceFullScreen) {
    // Without a font no glyph can be drawn, so the overlays are skipped as well.
    if (fontMaterial == nullptr) {
        return;
    }
    UpdateLayoutMetrics(false);
    if (forceFullScreen) {
        // isOpen is set after Close(), so the console counts as open whatever state Close() leaves
        // behind. The panel is then drawn at full height, not at shownFraction.
        Close();
        isOpen = true;
        Scroll();
        UpdateDisplayFraction();
        DrawSolidConsole(1.0f);
    } else {
        Scroll();
        UpdateDisplayFraction();
        if (shownFraction != 0.0f) {
            DrawSolidConsole(shownFraction);
        } else if (!con_noPrint.GetBool()) {
            DrawNotify();
        }
    }

    // Each overlay takes the height it may start at and returns the next free one, so those
    // switched on stack without gaps.
    float y = 0.0f;
    if (com_showFPS.GetBool()) {
        y = SCR_DrawFPS(y);
    }
    if (com_showMemoryUsage.GetBool()) {
        y = SCR_DrawMemoryUsage(y);
    }
    if (com_showAsyncStats.GetBool()) {
        SCR_DrawAsyncStats(y);
    }
}

// A cell holds the character in its low byte and the colour index in bits 8 to 11: 0x0A41 is 'A'
// in colour 10. The renderer's colour must already match currentColor on entry, because SetColor
// is called only when the index changes, also from one line to the next.
void koConsoleLocal::DrawLineCells(int n, float y, int& currentColor) {
    const int16_t* line = LinePtr(n);
    for (int x = 0; x < lineWidth; x++) {
        const int cell = line[x];
        const int ch = cell & 0xff;
        // Mends a fault: cells never written since start-up hold 0, which drew
        // the font's cell 0 (a glyph in some fonts) along the first line.
        if (ch == ' ' || ch == 0) {
            continue;
        }
        const int colorIndex = (cell >> 8) & 15;
        if (colorIndex != currentColor) {
            currentColor = colorIndex;
            renderSystem->SetColor(colorIndex == CON_DEFAULT_COLOR ? kConsoleBorderColor
                                                                   : koStr::ColorForIndex(colorIndex));
        }
        // The added 1 leaves a margin one character wide at the left.
        DrawGlyph(static_cast<float>(x + 1) * smallCharWidth, y, smallCharWidth, ch, fontMaterial);
    }
}

// Lays out everything from the panel's bottom edge. At fraction 0.5, n is 240: the input line sits
// at 208, the version text at 216, and 14 text rows go upwards from 192.
void koConsoleLocal::DrawSolidConsole(float fraction) {
    const float h = fraction * SCREEN_HEIGHT;
    int n = static_cast<int>(std::lround(h));
    if (n > static_cast<int>(SCREEN_HEIGHT)) {
        n = static_cast<int>(SCREEN_HEIGHT);
    }
    if (n <= 0) {
        return;
    }

    float borderY = 0.0f;
    // The bottom two units belong to the border. A panel too low for at least one unit of
    // background gets the border alone, at the top of the screen.
    if (h - 2.0f >= 1.0f) {
        renderSystem->SetColor(kConsoleBackgroundColor);
        DrawWhiteRect(0.0f, 0.0f, SCREEN_WIDTH, h - 2.0f, whiteMaterial);
        borderY = h - 2.0f;
    }
    renderSystem->SetColor(kConsoleBorderColor);
    DrawWhiteRect(0.0f, borderY, SCREEN_WIDTH, 2.0f, whiteMaterial);

    char text[256];
    const int length = VersionText(text, sizeof(text));
    renderSystem->SetColor(kConsoleVersionColor);
    for (int i = 0; i < length; i++) {
        if (text[i] == ' ') {
            continue;
        }
        // Counts back from the right edge, so the last character starts one character width before
        // 640.
        DrawGlyph(SCREEN_WIDTH - static_cast<float>(length - i) * smallCharWidth, static_cast<float>(n - 24),
                  smallCharWidth, static_cast<unsigned char>(text[i]), fontMaterial);
    }

    // DrawInput() places itself by shownHeight, so this must be stored before it is called.
    shownHeight = n;
    int rows = (n - 16) / 16;
    float y = static_cast<float>(n - 48);
    int row = currentLine;

    // The view is scrolled back: a row of '^' at every fourth cell takes the lowest text row, and
    // the text starts one row higher with one row less.
    if (bottomLine != currentLine) {
        renderSystem->SetColor(kConsoleBorderColor);
        for (int x = 0; x < lineWidth; x += 4) {
            DrawGlyph(static_cast<float>(x + 1) * smallCharWidth, y, smallCharWidth, '^', fontMaterial);
        }
        y -= CHAR_HEIGHT;
        rows--;
        row = bottomLine;
    }

    renderSystem->SetColor(kConsoleBorderColor);
    int currentColor = CON_DEFAULT_COLOR;
    // Nothing has been written on the current line yet, so starting one line earlier avoids an
    // empty row at the bottom.
    if (column == 0) {
        row--;
    }
    for (int i = 0; i < rows; i++, y -= CHAR_HEIGHT, row--) {
        if (row < 0) {
            break;
        }
        if (currentLine - row > CON_TOTAL_LINES - 1) {
            continue;
        }
        DrawLineCells(row, y, currentColor);
    }

    DrawInput();
    renderSystem->SetColor(colorWhite);
}

void koConsoleLocal::DrawInput() {
    const float y = static_cast<float>(shownHeight - 32);
    const float w = smallCharWidth;

    const int completed = inputField.GetAutoCompleteLength();
    const int length = static_cast<int>(strlen(inputField.GetBuffer()));
    // Marks the part of the input after the first `completed` characters, and is drawn first so
    // that the text lies over it. The prompt is in cell 1 and the text begins in cell 2: with
    // completed 3 and length 8, the bar starts at cell 5 and is 5 cells wide.
    if (completed != 0 && length > completed) {
        renderSystem->SetColor4(0.8f, 0.2f, 0.2f, 0.45f);
        DrawWhiteRect(static_cast<float>(completed + 2) * w, y + 2.0f,
                      static_cast<float>(length - completed) * w, 14.0f, whiteMaterial);
    }

    renderSystem->SetColor(kConsoleBorderColor);
    DrawGlyph(w, y, w, ']', fontMaterial);

    inputField.Draw(static_cast<int>(std::lround(2.0f * w)), shownHeight - 32,
                    static_cast<int>(std::lround(SCREEN_WIDTH - 3.0f * w)), true, fontMaterial);
}

void koConsoleLocal::DrawNotify() {
    if (con_noPrint.GetBool()) {
        return;
    }
    float y = 0.0f;
    int currentColor = CON_DEFAULT_COLOR;
    renderSystem->SetColor(kConsoleBorderColor);
    // The cvar is in seconds, the line stamps in milliseconds.
    const float limit = con_notifyTime.GetFloat() * 1000.0f;
    // Goes from oldest to newest over four lines, as many as lineTimes has slots, so no two of
    // them share a stamp.
    for (int n = currentLine - 3; n <= currentLine; n++) {
        if (n < 0) {
            continue;
        }
        // A stamp of 0 means there is no time to show the line for. Skipped lines do not advance
        // y, so the remaining ones close up at the top.
        const int stamp = lineTimes[n % CON_NOTIFY_TIMES];
        if (stamp == 0) {
            continue;
        }
        if (static_cast<float>(com_frameTime - stamp) > limit) {
            continue;
        }
        DrawLineCells(n, y, currentColor);
        y += CHAR_HEIGHT;
    }
    renderSystem->SetColor(colorWhite);
}

// ---------------------------------------------------------------------------
// Overlays

void Con_DrawSmallStringExt(float x, float y, const char* text) {
    DrawPlainString(x, y, localConsole.smallCharWidth, text);
}

// Right-aligned text ends half a character before the screen edge: ten characters of width 8 start
// at 640 - 4 - 80 = 556. Moving y on by 20 lets callers print line after line.
static void DrawTextAligned(float& y, bool right, const char* format, va_list args) {
    char text[1024];
    koStr::vsnPrintf(text, sizeof(text), format, args);
    const float w = localConsole.smallCharWidth;
    const float x = right ? SCREEN_WIDTH - 0.5f * w - static_cast<float>(strlen(text)) * w : 0.0f;
    Con_DrawSmallStringExt(x, y + 2.0f, text);
    y += 20.0f;
}

void SCR_DrawTextRightAlign(float& y, const char* format, ...) {
    va_list args;
    va_start(args, format);
    DrawTextAligned(y, true, format, args);
    va_end(args);
}

void SCR_DrawTextLeftAlign(float& y, const char* format, ...) {
    va_list args;
    va_start(args, format);
    DrawTextAligned(y, false, format, args);
    va_end(args);
}

// Averages the last four frame times. The first call measures from 0 and stores a meaningless
// time; nothing is shown until the fifth call, which overwrites that slot.
float SCR_DrawFPS(float y) {
    static int previous;
    static int index;
    static int previousTimes[4];

    const int t = sys->Milliseconds();
    previousTimes[index % 4] = t - previous;
    previous = t;
    index++;
    if (index > 4) {
        int total = 0;
        for (int frameTime : previousTimes) {
            total += frameTime;
        }
        // Four frames within the same millisecond would otherwise divide by zero.
        if (total == 0) {
            total = 1;
        }
        // Four frames take total milliseconds, so 40000 / total is the rate in tenths, and adding
        // 5 rounds it: a total of 67 gives 597, then 602 / 10 = 60.
        const int fps = (40000 / total + 5) / 10;
        char text[32];
        koStr::snPrintf(text, sizeof(text), "%ifps", fps);
        const float w = localConsole.bigCharWidth;
        const float x = SCREEN_WIDTH - 0.5f * w - static_cast<float>(strlen(text)) * w;
        DrawPlainString(x, y + 2.0f, w, text);
    }
    // The row is used up even while no figure is shown yet, so the overlays below do not jump.
    return y + 20.0f;
}

float SCR_DrawMemoryUsage(float y) {
    memoryStats_t allocs;
    memoryStats_t frees;
    Mem_GetStats(allocs);
    SCR_DrawTextRightAlign(y, "total allocated memory: %4d, %4dkB", allocs.count, allocs.totalBytes / 1024);
    // Reuses allocs, so the totals must be printed before this call.
    Mem_GetFrameStats(allocs, frees);
    SCR_DrawTextRightAlign(y, "frame alloc: %4d, %4dkB  frame free: %4d, %4dkB", allocs.count,
                           allocs.totalBytes / 1024, frees.count, frees.totalBytes / 1024);
    // Cleared only after reading, so that the next call reports what came after this one.
    Mem_ClearFrameStats();
    return y;
}

float SCR_DrawAsyncStats(float y) {
    if (networkStatus->IsServerActive()) {
        koNetworkStatus::serverStats_t server;
        networkStatus->GetServerStats(server);
        SCR_DrawTextRightAlign(y, "server delay = %d msec", server.delay);
        SCR_DrawTextRightAlign(y, "total outgoing rate = %d KB/s", server.outgoingRate / 1024);
        SCR_DrawTextRightAlign(y, "total incoming rate = %d KB/s", server.incomingRate / 1024);
        for (int i = 0; i < koNetworkStatus::MAX_CLIENTS; i++) {
            const koNetworkStatus::connectionRates_t& rates = server.clients[i];
            // A rate of -1 marks a client slot without figures, which gets no line.
            if (rates.outgoingRate != -1 && rates.incomingRate != -1) {
                SCR_DrawTextRightAlign(
                    y, "client %d: out rate = %d B/s (% -2.1f%%), in rate = %d B/s (% -2.1f%%)", i,
                    rates.outgoingRate, static_cast<double>(rates.outgoingCompression), rates.incomingRate,
                    static_cast<double>(rates.incomingCompression));
            }
        }
        // Passed as an argument, not as the format, so a percent sign in the text is printed as it
        // is.
        SCR_DrawTextRightAlign(y, "%s", server.averages.c_str());
    } else if (networkStatus->IsClientActive()) {
        koNetworkStatus::clientStats_t client;
        networkStatus->GetClientStats(client);
        const koNetworkStatus::connectionRates_t& rates = client.connection;
        if (rates.outgoingRate != -1 && rates.incomingRate != -1) {
            SCR_DrawTextRightAlign(y, "out rate = %d B/s (% -2.1f%%), in rate = %d B/s (% -2.1f%%)",
                                   rates.outgoingRate, static_cast<double>(rates.outgoingCompression),
                                   rates.incomingRate, static_cast<double>(rates.incomingCompression));
        }
        // The loss is cast to match %d, which drops its fraction.
        SCR_DrawTextRightAlign(y, "packet loss = %d%%, client prediction = %d",
                               static_cast<int>(client.incomingPacketLoss), client.prediction);
        SCR_DrawTextRightAlign(y, "predicted frames: %d", client.predictedFrames);
    }
    return y;
}

void SCR_DrawSoundDecoders(float) {}
