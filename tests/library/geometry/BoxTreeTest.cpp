#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "library/geometry/BoxTree.h"

namespace {

// Distance from p to the segment a-b, in double precision.
double SegmentDistance(const koVec3& p, const koVec3& a, const koVec3& b) {
    double d[3], w[3];
    double dd = 0.0, wd = 0.0;
    for (int i = 0; i < 3; i++) {
        d[i] = static_cast<double>(b[i]) - a[i];
        w[i] = static_cast<double>(p[i]) - a[i];
        dd += d[i] * d[i];
        wd += w[i] * d[i];
    }
    const double t = dd > 0.0 ? std::min(1.0, std::max(0.0, wd / dd)) : 0.0;
    double sq = 0.0;
    for (int i = 0; i < 3; i++) {
        const double e = w[i] - t * d[i];
        sq += e * e;
    }
    return std::sqrt(sq);
}

// Points in lines and clusters, as the corners of nested boxes lie: every
// point within reach of a segment is visited, and none far from it.
TEST(BoxTreeTest, EveryPointNearASegmentIsVisited) {
    std::vector<koBounds> points;
    uint32_t seed = 11;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int>(seed >> 8) % 2049 - 1024) / 32.0f;
    };
    for (int i = 0; i < 400; i++) {
        const float s = 8 + 0.125f * i;
        points.emplace_back(koVec3(s, s, 0));
        points.emplace_back(koVec3(s, -s, 0));
    }
    for (int i = 0; i < 600; i++) {
        // one after another: the order of a call's arguments is the compiler's
        const float x = next();
        const float y = next();
        const float z = next() / 64;
        points.emplace_back(koVec3(x, y, z));
    }
    const koBoxTree tree(points);
    const double reach = 0.0625;
    struct Case {
        koVec3 a, b;
    } cases[] = {
        {koVec3(-60, -60, 0), koVec3(60, 60, 0)},      // along a line of points
        {koVec3(40, -40, 0), koVec3(8, 8, 0)},         // a sliver of a fan
        {koVec3(20, 20, 0), koVec3(20, 20, 0)},        // a point
        {koVec3(-30, 5, -0.2f), koVec3(30, 5, 0.2f)},  // across, off the plane
        {koVec3(0, 0, 5), koVec3(0, 0, -5)},           // along the normal
    };
    std::vector<int> nearCounts;
    for (const Case& c : cases) {
        std::set<int> visited;
        tree.AlongSegment(c.a, c.b, reach, [&](int i) { EXPECT_TRUE(visited.insert(i).second); });
        int near = 0;
        for (int i = 0; i < static_cast<int>(points.size()); i++) {
            const double d = SegmentDistance(points[i][0], c.a, c.b);
            if (d <= reach) {
                near++;
                EXPECT_TRUE(visited.count(i)) << i;
            }
            if (visited.count(i)) {
                EXPECT_LE(d, reach * 2) << i;  // within the grown box
            }
        }
        nearCounts.push_back(near);
    }
    EXPECT_GE(nearCounts[0], 400);  // the whole line, and any scattered point on it
    EXPECT_EQ(nearCounts[2], 1);
}

}  // namespace
