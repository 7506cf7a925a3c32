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

TEST_F(MarkerTest, PointsOffTheImageAreSkipped) {
    std::vector<uint32_t> image(512 * 64, 0);
    koMarkerWindow::Line(0, 0, 511, 63, image.data(), 7u);
    EXPECT_EQ(image[63 * 512], 7u);  // (0, 0) is the bottom left
    EXPECT_EQ(image[511], 7u);       // (511, 63) the top right
    EXPECT_TRUE(services.common.warnings.empty());
    koMarkerWindow::Point(0, 64, image.data(), 9u);
    koMarkerWindow::Point(5, -1, image.data(), 9u);
    ASSERT_EQ(services.common.warnings.size(), 2u);
    EXPECT_EQ(services.common.warnings[0], "Out of bounds on point 0 : 64");
}

}  // namespace
