// The marker window: statistics file, graph, markers and time picking.

#include "gui/MarkerWindow.h"

#include <cstdlib>
#include <cstring>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileList.h"
#include "framework/FileSystem.h"
#include "framework/KeyInput.h"
#include "gui/GuiMaterials.h"
#include "gui/UserInterfaceLocal.h"
#include "library/Lib.h"
#include "library/Parser.h"
#include "sys/Sys.h"

namespace {

// Pixel colours as bytes red, green, blue, alpha in memory.
uint32_t PixelColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // Copying the bytes keeps their order in memory on hosts of either byte order; a value built
    // with shifts would come out reversed on one of them.
    const uint8_t bytes[4] = {r, g, b, a};
    uint32_t c;
    std::memcpy(&c, bytes, sizeof(c));
    return c;
}

// Whole units of 3600 come first, then the rest in units of 60: 5400 gives 5400 / 3600 = 1 and 90
// % 60 = 30, so the text is 01:30.
const char* TimeText(int time) {
    return va("%.2i:%.2i", time / 3600, (time / 60) % 60);
}

// Rounds a quotient up, for any signs.
int64_t CeilDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    // Integer division cuts towards zero, so only a positive, inexact quotient must go up by one:
    // 7 / 2 gives 3 and becomes 4, while -7 / 2 gives -3, which is already rounded up. b must not
    // be 0.
    return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

}  // namespace

koMarkerWindow::koMarkerWindow(koDeviceContext* d, koUserInterfaceLocal* g) : koWindow(d, g) {
    statCount = 0;
    graphImage = nullptr;
    markerMaterial = nullptr;
    markerStop = nullptr;
    markerColor.Set(1.0f, 1.0f, 1.0f, 1.0f);
    // -1 stands for none in these three, because 0 is a valid marker index and a valid time.
    currentMarker = -1;
    hoverTime = -1;
    chosenTime = -1;
}

koMarkerWindow::~koMarkerWindow() {
    // Activate frees the buffer itself and sets the pointer to null, and delete[] does nothing on
    // null.
    delete[] graphImage;
}

bool koMarkerWindow::ParseInternalVar(const char* varName, koParser* src) {
    if (koStr::Icmp(varName, "markerMat") == 0 || koStr::Icmp(varName, "markerStop") == 0) {
        koStr matName;
        ParseString(src, matName);
        // A name that isn't found stores null in the member, and Draw then leaves that picture
        // out.
        const koMaterial* m = guiMaterials->Find(matName.c_str());
        if (m != nullptr) {
            guiMaterials->SetSort(m, GUI_MATERIAL_SORT);
        }
        (koStr::Icmp(varName, "markerMat") == 0 ? markerMaterial : markerStop) = m;
        return true;
    }
    if (koStr::Icmp(varName, "markerColor") == 0) {
        ParseVec4(src, markerColor);
        return true;
    }
    return koWindow::ParseInternalVar(varName, src);
}

void koMarkerWindow::Point(int x, int y, uint32_t* out, uint32_t color, bool& warned) {
    // The index is worked out in 64 bits, so a point far off the graph can't overflow before the
    // range test.
    const int64_t index = PointIndex(x, y);
    if (index < 0 || index >= GRAPH_WIDTH * GRAPH_HEIGHT) {
        // one warning for a whole graph: a damaged file has thousands
        if (!warned) {
            common->Warning("Out of bounds on point %i : %i", x, y);
            warned = true;
        }
        return;
    }
    out[index] = color;
}

// Turns the graph upside down: y 0 lands in the last row of the buffer and y GRAPH_HEIGHT - 1 in
// the first. The result isn't limited to the buffer, so it has to be tested before it is used to
// write.
int64_t koMarkerWindow::PointIndex(int64_t x, int64_t y) {
    return x - GRAPH_WIDTH * y + (GRAPH_HEIGHT - 1) * GRAPH_WIDTH;
}

// Draws both end points and all steps between them. A shallow line carries an error term from
// point to point; a steep one computes x directly from the step number, which lets it start and
// stop anywhere along the line.
void koMarkerWindow::Line(int x1, int y1, int x2, int y2, uint32_t* out, uint32_t color, bool& warned) {
    const int64_t dx = std::llabs(static_cast<int64_t>(x2) - x1);
    const int64_t dy = std::llabs(static_cast<int64_t>(y2) - y1);
    const int sx = x2 >= x1 ? 1 : -1;
    const int sy = y2 >= y1 ? 1 : -1;
    if (dx > dy) {
        // x advances every step: no longer than the graph is wide
        int64_t x = x1;
        int64_t y = y1;
        // The sign of d tells when y is due to move. With dx 4 and dy 1, d runs -2, 0, 2, -4, -2,
        // so y moves after the third point and the line has three points in one row and two in the
        // next.
        int64_t d = 2 * dy - dx;
        for (int64_t i = 0; i <= dx; i++) {
            Point(static_cast<int>(x), static_cast<int>(y), out, color, warned);
            if (d > 0) {
                y += sy;
                d += 2 * dy - 2 * dx;
            } else {
                d += 2 * dy;
            }
            x += sx;
        }
        return;
    }
    // dx is at most dy here, so dy 0 means that both ends are the same point. Returning now also
    // keeps the divisions by 2 * dy below from dividing by zero.
    if (dy == 0) {
        Point(x1, y1, out, color, warned);
        return;
    }
    // y advances every step; after k steps x has advanced ceil((2dx k - dy) / 2dy)
    // times. Mends a fault: a value far past its scale walked a line up to
    // 169,000 points long, nearly all off the graph (a hang on a damaged
    // file). The walk covers only the steps on the graph, whose pixel index
    // moves one row a step, so they are one run.
    auto x = [&](int64_t k) { return x1 + sx * CeilDiv(2 * dx * k - dy, 2 * dy); };
    // Each step moves the index by one row and at most one column. With dx 2 and dy 4, x has
    // advanced 0, 0, 1, 1, 2 times at steps 0 to 4.
    auto at = [&](int64_t k) { return PointIndex(x(k), y1 + sy * k); };
    // The index moves a row a step, down the image (sy 1) or up it: the
    // steps before it enters and from where it leaves are found by halving.
    const int64_t size = GRAPH_WIDTH * GRAPH_HEIGHT;
    // Returns the smallest step from 0 to dy for which the test holds, or dy + 1 if there is none.
    // The test may change only once, from false to true, or the halving would settle on a wrong
    // step.
    auto firstWhere = [&](auto holds) {
        int64_t lo = 0, hi = dy + 1;
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (holds(mid)) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return lo;
    };
    // With sy 1 the index falls, so the run begins below size and ends below 0; with sy -1 it
    // rises and the limits swap. A line from y 0 up to y 20000 gets first 0 and an end near
    // GRAPH_HEIGHT, so the loop draws about that many points, not 20001.
    const int64_t first = firstWhere([&](int64_t k) { return sy > 0 ? at(k) < size : at(k) >= 0; });
    const int64_t end = firstWhere([&](int64_t k) { return sy > 0 ? at(k) < 0 : at(k) >= size; });
    // the warning names the first point off the graph in walk order
    const int64_t off = first > 0 ? 0 : (end <= dy ? end : -1);
    if (off >= 0) {
        // The index is out of range here, so Point writes no pixel; the call is made for its
        // warning alone.
        Point(static_cast<int>(x(off)), static_cast<int>(y1 + sy * off), out, color, warned);
    }
    for (int64_t k = first; k < end; k++) {
        Point(static_cast<int>(x(k)), static_cast<int>(y1 + sy * k), out, color, warned);
    }
}

void koMarkerWindow::SetMarkerText(int time) {
    koWindow* desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
    if (desktop == nullptr) {
        return;
    }
    desktop->SetChildWinVarVal("markerText", "text", va("Marker set at %s", TimeText(time)));
    desktop->SetChildWinVarVal("markerText", "visible", "1");
}

void koMarkerWindow::Activate(bool activate, koStr& act) {
    koWindow::Activate(activate, act);
    // Deactivation stops here and leaves the markers and times as they were.
    if (!activate || gui == nullptr) {
        return;
    }
    koWindow* desktop = gui->GetDesktop();
    if (desktop != nullptr) {
        desktop->SetChildWinVarVal("markerText", "text", "");
    }
    // Old results go before the first early return, so without a statistics file there are no
    // markers and statCount stays 0, which keeps Draw from showing any.
    markers.Clear();
    currentMarker = hoverTime = chosenTime = -1;
    statData = gui->GetStateIndex().GetText("statData");
    statCount = 0;
    if (statData.Length() == 0) {
        return;
    }
    koFile* file = fileSystem->OpenFileRead(statData.c_str());
    if (file != nullptr) {
        int count = 0;
        // A short read or a count below 1 leaves statCount at 0; the file is still closed further
        // down.
        if (file->ReadInt(count) == 4 && count > 0) {
            // The file states its own count; the table holds no more, and a
            // short file counts only the records it holds (mends a fault:
            // records past its end were read from memory never filled).
            if (count > MAX_STATS) {
                common->Warning("%s: %i statistics records, only %i are read", statData.c_str(), count,
                                MAX_STATS);
                count = MAX_STATS;
            }
            const int bytes = file->Read(statRecords, count * static_cast<int>(sizeof(markerStat_t)));
            // The division drops a record cut off by the end of the file, and a failed or empty
            // read counts as no records.
            statCount = bytes > 0 ? bytes / static_cast<int>(sizeof(markerStat_t)) : 0;
            for (int i = 0; i < statCount; i++) {
                for (int j = 0; j < 4; j++) {
                    // The file holds little-endian values, which LittleShort swaps on big-endian
                    // hosts. The sign can be tested only after that; negative values become 0, so
                    // no line starts or ends below the bottom row.
                    statRecords[i].stat[j] = static_cast<int16_t>(LittleShort(statRecords[i].stat[j]));
                    if (statRecords[i].stat[j] < 0) {
                        statRecords[i].stat[j] = 0;
                    }
                }
            }
        }
        fileSystem->CloseFile(file);
    }
    // A line needs two records, and the step below divides by statCount - 1. The marker pictures
    // aren't listed either when this returns.
    if (statCount <= 1 || background == nullptr) {
        return;
    }

    koStr folder = statData;
    folder.StripFilename();
    koFileList* list = fileSystem->ListFiles(folder.c_str(), ".tga", false, true);
    if (list != nullptr) {
        for (int i = 0; i < list->GetNumFiles(); i++) {
            const char* path = list->GetFile(i);
            const koMaterial* m = guiMaterials->Find(path);
            if (m != nullptr) {
                guiMaterials->SetSort(m, GUI_MATERIAL_SORT);
            }
            koStr fileName = path;
            fileName.StripPath();
            fileName.StripFileExtension();
            markerEntry_t entry;
            // The bare file name is the marker's time: 5400.tga gives 5400, and a name that
            // doesn't start with a number gives 0.
            entry.time = static_cast<int>(std::strtol(fileName.c_str(), nullptr, 10));
            entry.mat = m;
            entry.name = guiMaterials->Name(m);
            markers.Append(entry);
        }
        fileSystem->FreeFileList(list);
    }

    graphImage = new uint32_t[GRAPH_WIDTH * GRAPH_HEIGHT];
    // Pixels that no line touches keep alpha 0.
    std::memset(graphImage, 0, GRAPH_WIDTH * GRAPH_HEIGHT * sizeof(uint32_t));
    const struct {
        float scale;
        float height;
        uint32_t color;
    } lines[4] = {{100.0f, 63.0f, PixelColor(255, 0, 0, 255)},
                  {125.0f, 63.0f, PixelColor(0, 255, 0, 255)},
                  {12.0f, 62.0f, PixelColor(0, 0, 255, 255)},
                  {100.0f, 63.0f, PixelColor(255, 255, 0, 255)}};
    // Spreads the records over columns 0 to 511: three records give a step of 255.5 and lines from
    // 0 to 255 and from 255 to 511. The sum keeps its fraction, since adding cut-off steps would
    // end short of the last column.
    const float step = 511.0f / static_cast<float>(statCount - 1);
    float a = 0.0f;
    bool warned = false;
    for (int i = 0; i < statCount - 1; i++) {
        const int x0 = static_cast<int>(a);
        const int x1 = static_cast<int>(a + step);
        a += step;
        // Where lines of the same pair of records share a pixel, the later one replaces the
        // earlier.
        for (int j = 0; j < 4; j++) {
            // A value equal to its scale reaches the full height: 50 on a scale of 100 gives 50 /
            // 100 * 63 = 31.5, cut to row 31. Larger values aren't capped here, so Line has to
            // cope with rows far above the graph.
            const int y0 = static_cast<int>(statRecords[i].stat[j] / lines[j].scale * lines[j].height);
            const int y1 = static_cast<int>(statRecords[i + 1].stat[j] / lines[j].scale * lines[j].height);
            Line(x0, y0, x1, y1, graphImage, lines[j].color, warned);
        }
    }
    guiMaterials->UploadScratch(background, reinterpret_cast<const unsigned char*>(graphImage), GRAPH_WIDTH,
                                GRAPH_HEIGHT);
    delete[] graphImage;
    // Null again, so the destructor doesn't free the buffer a second time.
    graphImage = nullptr;
}

void koMarkerWindow::Draw(int, float, float) {
    if (gui == nullptr) {
        return;
    }
    const koRectangle& c = clientRect;
    int len = gui->GetStateIndex().GetInt("loadLength", "0");
    // len divides the times below, so a length of 0 is replaced by 1.
    if (len == 0) {
        len = 1;
    }
    if (statCount > 1) {
        for (int i = 0; i < markers.Num(); i++) {
            markerEntry_t& m = markers[i];
            // A width of 0 marks a marker without a place yet. It is placed once and keeps that
            // place until Activate rebuilds the list. With len 7200, time 3600, and an area 640
            // wide at x 0, the left edge is 320 - 8 = 312, which centres the 16 wide picture on
            // its time.
            if (m.rect.w == 0.0f) {
                m.rect = koRectangle(static_cast<float>(m.time) / static_cast<float>(len) * c.w + c.x - 8.0f,
                                     c.y + c.h - 20.0f, 16.0f, 16.0f);
            }
            if (markerMaterial != nullptr) {
                dc->DrawMaterial(m.rect.x, m.rect.y, m.rect.w, m.rect.h, markerMaterial, markerColor, 1.0f,
                                 1.0f);
            }
        }
    }
    const float cx = gui->CursorX();
    const float cy = gui->CursorY();
    // The band that reacts to the cursor lies 10 units lower than the window's area. Outside it
    // hoverTime keeps its last value, which HandleEvent uses for a click beside the markers.
    if (c.w > 0.0f && cx >= c.x && cx <= c.x + c.w && cy >= c.y + 10.0f && cy <= c.y + 10.0f + c.h) {
        hoverTime = static_cast<int>((cx - c.x) / c.w * static_cast<float>(len));
        // Within 40 units of the right edge the label goes to the left of the cursor, so that its
        // 40 wide box stays inside: at 620 in an area 640 wide it starts at 580.
        const float left = cx > c.x + c.w - 40.0f ? cx - 40.0f : cx;
        dc->DrawText(TimeText(hoverTime), 0.25f, 0, koDeviceContext::colorWhite,
                     koRectangle(left, cy - 15.0f, 40.0f, 20.0f), false);
    }
    if (chosenTime >= 0 && markerStop != nullptr) {
        dc->DrawMaterial(static_cast<float>(chosenTime) / static_cast<float>(len) * c.w - 16.0f + c.x,
                         c.y + (c.h - 32.0f) * 0.5f, 32.0f, 32.0f, markerStop,
                         koVec4(1.0f, 1.0f, 1.0f, 0.65f), 1.0f, 1.0f);
    }
}

int koMarkerWindow::MarkerAt(float x, float y) const {
    for (int i = 0; i < markers.Num(); i++) {
        const koRectangle& r = markers[i].rect;
        // An empty rectangle belongs to a marker that Draw hasn't placed yet and can't be hit.
        // Edges count as inside, and where markers overlap the first in the list wins.
        if ((r.w != 0.0f || r.h != 0.0f) && x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h) {
            return i;
        }
    }
    return -1;
}

const char* koMarkerWindow::HandleEvent(const sysEvent_s* event, bool*) {
    // Only key events with a nonzero value2 go on; for the rest the empty string means that there
    // is no command to run.
    if (event->eventType != SE_KEY || event->value2 == 0 || gui == nullptr) {
        return "";
    }
    const koDictIndex& state = gui->GetStateIndex();
    koWindow* desktop = gui->GetDesktop();
    const int key = event->value;
    if (key == K_MOUSE1) {
        if (desktop != nullptr) {
            desktop->SetChildWinVarVal("markerText", "text", "");
        }
        const int hit = MarkerAt(gui->CursorX(), gui->CursorY());
        if (hit >= 0) {
            currentMarker = hit;
            // A hit takes the marker's own time, not the time under the cursor, so a click
            // anywhere on the picture picks the same moment.
            chosenTime = markers[hit].time;
            gui->SetStateInt("currentMarker", chosenTime);
            SetMarkerText(chosenTime);
            if (desktop != nullptr) {
                desktop->SetChildWinVarVal("markerBackground", "matcolor", "1 1 1 1");
                desktop->SetChildWinVarVal("markerBackground", "text", "");
                desktop->SetChildWinVarVal("markerBackground", "background", markers[hit].name.c_str());
            }
        } else {
            currentMarker = -1;
            chosenTime = hoverTime;
            gui->SetStateInt("currentMarker", hoverTime);
            SetMarkerText(hoverTime);
            if (desktop != nullptr) {
                desktop->SetChildWinVarVal("markerBackground", "matcolor", "0 0 0 0");
                desktop->SetChildWinVarVal("markerBackground", "text", "No Preview");
            }
        }
        const float pct = state.GetFloat("loadPct", "0");
        const int length = state.GetInt("loadLength", "0");
        // Asks for a jump only when the chosen time lies beyond the loaded share: with length 7200
        // and loadPct 0.5 the limit is 3600, so 5400 returns the command and 1800 returns nothing.
        if (static_cast<float>(chosenTime) > static_cast<float>(length) * pct) {
            return "cmdDemoGotoMarker";
        }
        return "";
    }
    if (key == K_MOUSE1 + 1) {
        chosenTime = -1;
        if (desktop != nullptr) {
            desktop->SetChildWinVarVal("markerText", "text", "");
        }
        // The state is set to -1 before the command is returned, so whoever runs the command finds
        // no marker chosen.
        gui->SetStateInt("currentMarker", -1);
        return "cmdDemoGotoMarker";
    }
    if (key == K_SPACE) {
        return "cmdDemoPauseFrame";
    }
    return "";
}

// The base class handles the move first, and its result is returned unchanged; the rest only
// updates the preview.
const char* koMarkerWindow::RouteMouseCoords(float xd, float yd) {
    const char* ret = koWindow::RouteMouseCoords(xd, yd);
    if (gui == nullptr || gui->GetDesktop() == nullptr) {
        return ret;
    }
    koWindow* desktop = gui->GetDesktop();
    // The marker under the cursor takes precedence; without one, the preview falls back to the
    // marker last clicked.
    int shown = MarkerAt(gui->CursorX(), gui->CursorY());
    if (shown < 0) {
        shown = currentMarker;
    }
    // Catches both no marker at all and an index past the end of the list, before it is used to
    // read a name.
    if (shown < 0 || shown >= markers.Num()) {
        desktop->SetChildWinVarVal("markerBackground", "matcolor", "0 0 0 0");
        desktop->SetChildWinVarVal("markerBackground", "text", "No Preview");
    } else {
        desktop->SetChildWinVarVal("markerBackground", "background", markers[shown].name.c_str());
        desktop->SetChildWinVarVal("markerBackground", "matcolor", "1 1 1 1");
        desktop->SetChildWinVarVal("markerBackground", "text", "");
    }
    return ret;
}
