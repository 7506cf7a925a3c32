// Area lookups, traces and loading on a generated file of 50,000 areas
// under a balanced tree. The text parse runs beside a bare strtof scan of
// the same text as its comparator.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "aas/AASFileLocal.h"
#include "framework/Common.h"
#include "library/Lib.h"
#include "library/math/Math.h"

namespace {

// A grid of 250 by 200 unit cells; plane numbers are 16 bits wide, so the
// cells share one plane pair per grid line.
const int GRID_X = 250;
const int GRID_Y = 200;
const int NUM_AREAS = GRID_X * GRID_Y;

int PlaneOfLine(int axis, int k) {
    return axis == 0 ? 2 * k : 2 * (GRID_X + 1) + 2 * k;
}

// Halves the cell ranges, whose upper ends are exclusive, and returns what the parent stores as a
// child: a positive node number, or a negated area number for a single cell. Neither range may be
// empty. The whole grid splits first at x = 125, on plane 250.
int BuildTree(std::vector<aasNode_s>& nodes, int x0, int x1, int y0, int y1) {
    if (x1 - x0 == 1 && y1 - y0 == 1) {
        // Cell (3, 2) becomes area 2 * 250 + 3 + 1 = 504, returned as -504. Without the + 1, cell
        // (0, 0) would give 0, which carries no sign.
        return -(y0 * GRID_X + x0 + 1);
    }
    // The slot is taken before the recursion, so a parent precedes its children. It is kept as an
    // index because the calls below grow the vector and may move its elements.
    const int nodeNum = static_cast<int>(nodes.size());
    nodes.emplace_back();
    int planeNum;
    int back;
    int front;
    // Split the longer side, so the tree stays balanced.
    if (x1 - x0 >= y1 - y0) {
        const int mid = (x0 + x1) / 2;
        planeNum = PlaneOfLine(0, mid);
        back = BuildTree(nodes, x0, mid, y0, y1);
        front = BuildTree(nodes, mid, x1, y0, y1);
    } else {
        const int mid = (y0 + y1) / 2;
        planeNum = PlaneOfLine(1, mid);
        back = BuildTree(nodes, x0, x1, y0, mid);
        front = BuildTree(nodes, x0, x1, mid, y1);
    }
    // The reader numbers nodes by their order in the file.
    nodes[nodeNum].planeNum = static_cast<uint16_t>(planeNum);
    // Child 0 is the side with the larger coordinates, in front of the upward-facing plane.
    nodes[nodeNum].children[0] = front;
    nodes[nodeNum].children[1] = back;
    return nodeNum;
}

const std::string& GeneratedText() {
    static std::string text;
    if (!text.empty()) {
        return text;
    }
    // Node 0 is a filler, so the root is node 1 and no child link to a node is 0.
    std::vector<aasNode_s> nodes(1, aasNode_s{0, {0, 0}});
    BuildTree(nodes, 0, GRID_X, 0, GRID_Y);
    std::ostringstream s;
    s << "TolvAAS \"1.08\" 0\n";
    const int numPlanes = 2 * (GRID_X + 1) + 2 * (GRID_Y + 1);
    s << "planes " << numPlanes << " {\n";
    for (int k = 0; k <= GRID_X; k++) {
        s << PlaneOfLine(0, k) << " ( 1 0 0 " << k << " )\n"
          << PlaneOfLine(0, k) + 1 << " ( -1 0 0 " << -k << " )\n";
    }
    for (int k = 0; k <= GRID_Y; k++) {
        s << PlaneOfLine(1, k) << " ( 0 1 0 " << k << " )\n"
          << PlaneOfLine(1, k) + 1 << " ( 0 -1 0 " << -k << " )\n";
    }
    s << "}\n";
    s << "areas " << NUM_AREAS + 1 << " {\n";
    for (int i = 0; i <= NUM_AREAS; i++) {
        s << "\t" << i << " ( 1 0 0 0 0 0 0 0 ) 0 {\n\t}\n";
    }
    s << "}\n";
    s << "nodes " << nodes.size() << " {\n";
    for (size_t i = 0; i < nodes.size(); i++) {
        s << i << " ( " << nodes[i].planeNum << " " << nodes[i].children[0] << " " << nodes[i].children[1]
          << " )\n";
    }
    s << "}\n";
    text = s.str();
    return text;
}

// Steps a linear congruential generator and returns a multiple of 1/16 from 0 to just under range.
// The low eight bits are dropped because they repeat soonest. Seed 1 with range 250 picks step
// 3065 of 4000, which is 191.5625.
float RandomCoordinate(uint32_t& seed, int range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>((seed >> 8) % static_cast<uint32_t>(range * 16)) * (1.0f / 16.0f);
}

// Loads the file on the first call and shares it afterwards. The math library and koLib::common
// are set up before the parse, and a failed load ends the run.
koAASFileLocal& LoadedFile() {
    static koAASFileLocal* file = nullptr;
    if (file == nullptr) {
        koMath::Init();
        koLib::common = common;
        file = new koAASFileLocal;
        const std::string& text = GeneratedText();
        if (!file->LoadFromMemory(text.data(), static_cast<int>(text.size()), "bench.aas", 0)) {
            std::abort();
        }
    }
    return *file;
}

void BM_PointAreaNum(benchmark::State& state) {
    const koAASFileLocal& file = LoadedFile();
    uint32_t seed = 1;
    int64_t found = 0;
    for (auto _ : state) {
        const float x = RandomCoordinate(seed, GRID_X);
        const float y = RandomCoordinate(seed, GRID_Y);
        found += file.PointAreaNum(koVec3(x, y, 0.0f));
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointAreaNum);

// Traces of up to 16 units along each axis.
void BM_Trace(benchmark::State& state) {
    const koAASFileLocal& file = LoadedFile();
    uint32_t seed = 1;
    int areas[128];
    int64_t entered = 0;
    for (auto _ : state) {
        const float x = RandomCoordinate(seed, GRID_X - 16) + 0.25f;
        const float y = RandomCoordinate(seed, GRID_Y - 16) + 0.25f;
        const float dx = RandomCoordinate(seed, 16);
        const float dy = RandomCoordinate(seed, 16);
        aasTrace_s trace;
        // A move is shorter than 16 units per axis, so it meets at most 16 grid lines each way and
        // 33 cells.
        trace.maxAreas = 128;
        trace.areas = areas;
        file.Trace(trace, koVec3(x, y, 0.0f), koVec3(x + dx, y + dy, 0.0f));
        entered += trace.numAreas;
    }
    state.counters["areasPerTrace"] = static_cast<double>(entered) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Trace);

void BM_Load(benchmark::State& state) {
    // Called for its one-time set-up, since this benchmark may run alone.
    LoadedFile();
    const std::string& text = GeneratedText();
    for (auto _ : state) {
        koAASFileLocal file;
        benchmark::DoNotOptimize(
            file.LoadFromMemory(text.data(), static_cast<int>(text.size()), "bench.aas", 0));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// Comparator: every number of the text read with strtof and nothing kept.
void BM_StrtofScan(benchmark::State& state) {
    const std::string& text = GeneratedText();
    for (auto _ : state) {
        const char* p = text.c_str();
        float sum = 0.0f;
        while (*p != '\0') {
            if ((*p >= '0' && *p <= '9') || *p == '-') {
                char* end;
                sum += std::strtof(p, &end);
                // strtof leaves end at p when it finds no number, as for a lone minus sign; the
                // single step keeps the loop moving.
                p = end > p ? end : p + 1;
            } else {
                p++;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StrtofScan)->Unit(benchmark::kMillisecond);

}  // namespace
