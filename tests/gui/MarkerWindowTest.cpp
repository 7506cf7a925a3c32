#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gui/MarkerWindow.h"
#include "gui/WidgetFixture.h"

namespace {

std::string StatsFile(const std::vector<std::vector<int16_t>>& records, int count = -1) {
    std::string out;
    const int32_t n = count >= 0 ? count : static_cast<int32_t>(records.size());
    out.append(reinterpret_cast<const char*>(&n), 4);
    for (const auto& r : records) {
        for (int16_t v : r) {
            out.append(reinterpret_cast<const char*>(&v), 2);
        }
    }
    return out;
}

class MarkerTest : public koWidgetTest {
protected:
    koMarkerWindow* MakeMarker(const std::string& stats) {
        services.files.files["demos/run/stats.dat"] = stats;
        services.files.files["demos/run/0000125.tga"] = "";
        services.files.files["demos/run/abc.tga"] = "";
        services.files.files["demos/other/0000999.tga"] = "";
        bed.ui.GetStateDict().Set("statData", "demos/run/stats.dat");
        Load(
            "windowDef Desktop { rect 0, 0, 640, 480 "
            "  markerDef M { rect 0, 100, 600, 100 background \"graph\" markerMat \"mark\" markerStop "
            "\"stop\" } "
            "  windowDef markerText { rect 0, 0, 10, 10 } windowDef markerBackground { rect 0, 0, 10, 10 } "
            "}");
        koMarkerWindow* m = Win<koMarkerWindow>("M");
        koStr act;
        m->Activate(true, act);
        return m;
    }
    std::string Var(const char* win, const char* var) { return Win(win)->GetWinVarByName(var)->c_str(); }
    uint32_t Pixel(int x, int row) {
        uint32_t p;
        std::memcpy(&p, &bed.materials.uploaded[(row * 512 + x) * 4], 4);
        return p;
    }
};

TEST_F(MarkerTest, ReadsTheStatisticsDrawsTheGraphAndFindsMarkers) {
    koMarkerWindow* m = MakeMarker(StatsFile({{-5, 125, 0, 0}, {50, 0, 12, 100}}));
    ASSERT_EQ(m->StatCount(), 2);
    EXPECT_EQ(m->Stat(0).stat[0], 0);  // negative values read as 0
    ASSERT_EQ(bed.materials.uploadedTo, "graph");
    ASSERT_EQ(bed.materials.uploaded.size(), 512u * 64u * 4u);
    // stat 1 at 125 is the top row, in green
    const uint8_t green[4] = {0, 255, 0, 255};
    uint32_t g;
    std::memcpy(&g, green, 4);
    EXPECT_EQ(Pixel(0, 0), g);
    ASSERT_EQ(m->NumMarkers(), 2);
    std::vector<int> times = {m->Marker(0).time, m->Marker(1).time};
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<int>{0, 125}));
}

TEST_F(MarkerTest, TooFewOrTooManyRecords) {
    koMarkerWindow* m = MakeMarker(StatsFile({{1, 2, 3, 4}}));
    EXPECT_EQ(m->StatCount(), 1);
    EXPECT_EQ(m->NumMarkers(), 0);
    EXPECT_TRUE(bed.materials.uploadedTo.empty());

    // a count beyond the table is cut to it, never written past it
    std::vector<std::vector<int16_t>> many(koMarkerWindow::MAX_STATS + 10, std::vector<int16_t>{1, 1, 1, 1});
    m = MakeMarker(StatsFile(many));
    EXPECT_EQ(m->StatCount(), koMarkerWindow::MAX_STATS);
    EXPECT_FALSE(services.common.warnings.empty());
    m = MakeMarker(StatsFile({{1, 1, 1, 1}, {2, 2, 2, 2}}, 100000));
    EXPECT_EQ(m->StatCount(), 2);
}

TEST_F(MarkerTest, ClicksChooseTimesAndMarkers) {
    bed.ui.GetStateDict().SetInt("loadLength", 10800);
    koMarkerWindow* m = MakeMarker(StatsFile({{1, 1, 1, 1}, {2, 2, 2, 2}}));
    Cursor(300.0f, 150.0f);  // halfway: 5400, 01:30
    Draw();
    EXPECT_EQ(m->HoverTime(), 5400);
    EXPECT_EQ(KeyTo(m, K_MOUSE1), "cmdDemoGotoMarker");
    EXPECT_EQ(Var("markerText", "text"), "Marker set at 01:30");
    EXPECT_EQ(State("currentMarker"), "5400");
    EXPECT_EQ(Var("markerBackground", "text"), "No Preview");

    // the marker at time 125 sits at x 125 / 10800 * 600 - 8
    Cursor(600.0f * 125.0f / 10800.0f, 190.0f);
    EXPECT_EQ(KeyTo(m, K_MOUSE1), "cmdDemoGotoMarker");
    EXPECT_EQ(m->ChosenTime(), 125);
    // the preview shows the marker's material, named without the image's extension
    EXPECT_EQ(Var("markerBackground", "background"), "demos/run/0000125");

    EXPECT_EQ(KeyTo(m, K_MOUSE1 + 1), "cmdDemoGotoMarker");
    EXPECT_EQ(State("currentMarker"), "-1");
    EXPECT_EQ(KeyTo(m, K_SPACE), "cmdDemoPauseFrame");
    EXPECT_EQ(KeyTo(m, 'a'), "");

    // only a time beyond what is loaded asks to go there
    bed.ui.GetStateDict().SetInt("loadLength", 1000);
    bed.ui.GetStateDict().SetFloat("loadPct", 0.5f);
    Cursor(360.0f, 150.0f);  // 600
    Draw();
    EXPECT_EQ(KeyTo(m, K_MOUSE1), "cmdDemoGotoMarker");
    Cursor(240.0f, 150.0f);  // 400
    Draw();
    EXPECT_EQ(KeyTo(m, K_MOUSE1), "");
}

// The line as the plain walk draws it, point by point: the image and the
// first point off it, if any.
struct WalkedLine {
    std::vector<uint32_t> image = std::vector<uint32_t>(512 * 64, 0);
    std::string firstOff;
};
WalkedLine Walk(int x1, int y1, int x2, int y2, uint32_t color) {
    WalkedLine w;
    const long long dx = std::llabs(static_cast<long long>(x2) - x1);
    const long long dy = std::llabs(static_cast<long long>(y2) - y1);
    const int sx = x2 >= x1 ? 1 : -1;
    const int sy = y2 >= y1 ? 1 : -1;
    long long x = x1, y = y1;
    auto plot = [&] {
        const long long index = x - 512 * y + 63 * 512;
        if (index >= 0 && index < 512 * 64) {
            w.image[static_cast<size_t>(index)] = color;
        } else if (w.firstOff.empty()) {
            w.firstOff = "Out of bounds on point " + std::to_string(x) + " : " + std::to_string(y);
        }
    };
    const bool xMajor = dx > dy;
    long long d = xMajor ? 2 * dy - dx : 2 * dx - dy;
    for (long long i = 0; i <= (xMajor ? dx : dy); i++) {
        plot();
        if (d > 0) {
            (xMajor ? y : x) += xMajor ? sy : sx;
            d += xMajor ? 2 * dy - 2 * dx : 2 * dx - 2 * dy;
        } else {
            d += xMajor ? 2 * dy : 2 * dx;
        }
        (xMajor ? x : y) += xMajor ? sx : sy;
    }
    return w;
}

// Lines draw the points of the plain walk that fall on the image, however
// far off it they reach, and warn once, naming the walk's first point off it.
TEST_F(MarkerTest, LinesDrawTheirPointsOnTheImageAndWarnOnceForThoseOff) {
    const int lines[][4] = {
        {0, 0, 511, 63},      {0, 63, 511, 0},    {0, 0, 511, 64},   {5, 169295, 40, 0}, {40, 0, 5, 169295},
        {0, 169295, 511, 20}, {3, -70, 9, 300},   {3, 300, 9, -70},  {0, 1000, 1, 2000}, {7, 10, 7, 10},
        {0, 64, 511, 64},     {100, 62, 100, 65}, {0, 40000, 1, 50}, {600, 10, 0, 40},   {20, 5, 21, 32767},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(std::to_string(l[0]) + "," + std::to_string(l[1]) + " to " + std::to_string(l[2]) + "," +
                     std::to_string(l[3]));
        const WalkedLine expected = Walk(l[0], l[1], l[2], l[3], 7u);
        std::vector<uint32_t> image(512 * 64, 0);
        services.common.warnings.clear();
        bool warned = false;
        koMarkerWindow::Line(l[0], l[1], l[2], l[3], image.data(), 7u, warned);
        EXPECT_TRUE(image == expected.image);
        if (expected.firstOff.empty()) {
            EXPECT_TRUE(services.common.warnings.empty());
        } else {
            EXPECT_EQ(services.common.warnings, std::vector<std::string>{expected.firstOff});
        }
        // a graph already warned of says nothing more
        koMarkerWindow::Line(l[0], l[1], l[2], l[3], image.data(), 7u, warned);
        EXPECT_LE(services.common.warnings.size(), 1u);
    }
}

// A statistic far past its line's scale is drawn where it falls on the graph
// and said once for the whole graph.
TEST_F(MarkerTest, AGraphOfValuesPastTheirScaleWarnsOnce) {
    koMarkerWindow* m = MakeMarker(StatsFile({{0, 0, 32767, 0}, {0, 0, 0, 0}, {32767, 32767, 32767, 32767}}));
    ASSERT_EQ(m->StatCount(), 3);
    ASSERT_EQ(bed.materials.uploaded.size(), 512u * 64u * 4u);
    // the blue line's value 32767 is row 32767 / 12 * 62 (in single precision)
    const int top = static_cast<int>(32767 / 12.0f * 62.0f);
    EXPECT_EQ(services.common.warnings,
              std::vector<std::string>{"Out of bounds on point 0 : " + std::to_string(top)});
    // the blue line comes down onto the graph before its second point
    const uint8_t blue[4] = {0, 0, 255, 255};
    uint32_t b;
    std::memcpy(&b, blue, 4);
    const WalkedLine down = Walk(0, top, 255, 0, b);
    for (int row = 0; row < 64; row++) {
        for (int x = 0; x < 255; x++) {
            if (down.image[row * 512 + x] == b) {
                EXPECT_EQ(Pixel(x, row), b) << x << ", " << row;
            }
        }
    }
}

}  // namespace
