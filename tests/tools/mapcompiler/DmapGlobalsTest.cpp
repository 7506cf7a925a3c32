#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "MapFixture.h"
#include "tools/mapcompiler/DmapGlobals.h"

namespace {

using PlaneSetTest = MapCompilerTest;

TEST_F(PlaneSetTest, PairsDifferInTheLowBit) {
    const koPlane p(0.6f, 0.8f, 0.0f, -20.0f);
    const int n = FindFloatPlane(p);
    const int m = FindFloatPlane(-p);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(m, n ^ 1);
    EXPECT_EQ(FindFloatPlane(p), n);
    EXPECT_EQ(FindFloatPlane(-p), m);
    EXPECT_EQ(dmapGlobals.planes.Num(), 2);
    EXPECT_TRUE(dmapGlobals.planes[m] == -p);
}

TEST_F(PlaneSetTest, NegativeAxialPlaneGetsTheOddNumber) {
    FindFloatPlane(koPlane(0.6f, 0.8f, 0.0f, 3.0f));  // one pair first so numbers are not trivial
    const int n = FindFloatPlane(koPlane(0, 0, -1, 5));
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(dmapGlobals.planes[n - 1] == koPlane(0, 0, 1, -5));
    EXPECT_TRUE(dmapGlobals.planes[n] == koPlane(0, 0, -1, 5));
}

TEST_F(PlaneSetTest, SnapsNearlyAxialNormals) {
    bool fixed = false;
    const int n = FindFloatPlane(koPlane(0, 0, 0.9999f, 10.004f), &fixed);
    EXPECT_TRUE(fixed);
    EXPECT_TRUE(dmapGlobals.planes[n] == koPlane(0, 0, 1, 10));

    // Not snapped: stored as given, the flag untouched (never set to false).
    bool untouched = true;
    const int m = FindFloatPlane(koPlane(0.6f, 0.8f, 0, 10.004f), &untouched);
    EXPECT_TRUE(untouched);
    EXPECT_FLOAT_EQ(dmapGlobals.planes[m].d, 10.004f);
    bool stillFalse = false;
    FindFloatPlane(koPlane(0.6f, 0.8f, 0, 10.004f), &stillFalse);
    EXPECT_FALSE(stillFalse);
}

TEST_F(PlaneSetTest, MatchesWithinTheEpsilons) {
    struct Case {
        koPlane first, second;
        bool same;
    } cases[] = {
        // 0.009 apart across the bucket boundary at 8.
        {koPlane(0.6f, 0.8f, 0, 7.995f), koPlane(0.6f, 0.8f, 0, 8.004f), true},
        {koPlane(0.6f, 0.8f, 0, -7.995f), koPlane(0.6f, 0.8f, 0, -8.004f), true},
        {koPlane(0.6f, 0.8f, 0, 7.98f), koPlane(0.6f, 0.8f, 0, 8.0f), false},
        {koPlane(0.6f, 0.8f, 0, 30.0f), koPlane(0.60002f, 0.8f, 0, 30.0f), false},
        {koPlane(0.6f, 0.8f, 0, 30.0f), koPlane(0.600005f, 0.8f, 0, 30.0f), true},
    };
    for (const Case& c : cases) {
        ResetDmapGlobals();
        const int a = FindFloatPlane(c.first);
        const int b = FindFloatPlane(c.second);
        EXPECT_EQ(a == b, c.same) << c.first.ToString(5) << " vs " << c.second.ToString(5);
        if (!c.same) {
            EXPECT_EQ(b, a + 2) << "a new pair";
        }
    }
}

// A map file may give any distance; ones past int's range of buckets, and
// infinite ones, still pair and match instead of overflowing the key.
TEST_F(PlaneSetTest, DistancesPastTheBucketRangeShareTheLastBucket) {
    for (const float d : {1e30f, -3e38f, std::numeric_limits<float>::infinity()}) {
        ResetDmapGlobals();
        const koPlane p(0.6f, 0.8f, 0, d);
        const int n = FindFloatPlane(p);
        EXPECT_EQ(FindFloatPlane(-p), n ^ 1) << d;
        EXPECT_EQ(FindFloatPlane(p), n) << d;
        EXPECT_EQ(FindFloatPlane(koPlane(0.6f, 0.8f, 0, 5.0f)), n + 2) << d;
    }
}

TEST_F(PlaneSetTest, ManyPlanesKeepTheirNumbers) {
    // Enough planes to grow the list and the hash chains many times over.
    std::vector<int> numbers;
    for (int i = 0; i < 3000; i++) {
        numbers.push_back(FindFloatPlane(koPlane(0.6f, 0.8f, 0, i * 0.5f)));
    }
    for (int i = 0; i < 3000; i++) {
        EXPECT_EQ(FindFloatPlane(koPlane(0.6f, 0.8f, 0, i * 0.5f)), numbers[i]);
        EXPECT_EQ(FindFloatPlane(koPlane(-0.6f, -0.8f, 0, -i * 0.5f)), numbers[i] ^ 1);
    }
}

// Near-equal planes on all sides of each other and of the distance buckets'
// edges: one query can lie within the tolerances of several stored planes
// that are not within them of each other, so which one is found decides the
// numbers a compile writes. The answer must be the one a walk of the
// distance chains gives (lowest bucket first, newest first within it).
TEST_F(PlaneSetTest, NearPlanesAreFoundAsTheDistanceChainsFindThem) {
    struct stored_t {
        koPlane plane;
        int key;
    };
    std::vector<stored_t> stored;
    auto keyOf = [](float d) {
        const float bucket = std::fabs(d) * 0.125f;
        return bucket < float(1 << 30) ? static_cast<int>(bucket) : 1 << 30;
    };
    auto walk = [&](const koPlane& q) {
        const int key = keyOf(q.d);
        for (int border = -1; border <= 1; border++) {
            for (int i = static_cast<int>(stored.size()) - 1; i >= 0; i--) {
                const koPlane& p = stored[i].plane;
                if ((stored[i].key & 1023) != ((key + border) & 1023) || std::fabs(p.d - q.d) > 0.01f ||
                    std::fabs(p.a - q.a) > 0.00001f || std::fabs(p.b - q.b) > 0.00001f ||
                    std::fabs(p.c - q.c) > 0.00001f) {
                    continue;
                }
                return i;
            }
        }
        stored.push_back({q, key});
        stored.push_back({-q, key});
        return static_cast<int>(stored.size()) - 2;
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> near(-1.6f, 1.6f);
    std::vector<koPlane> bases;
    for (int i = 0; i < 40; i++) {
        koVec3 n(0.3f + 0.2f * unit(rng), 0.5f + 0.2f * unit(rng), 0.4f + 0.2f * unit(rng));
        n.Normalize();
        // on and around the edges of the 8-unit distance buckets
        bases.emplace_back(n.x, n.y, n.z, 8.0f * static_cast<float>(i % 7) + 0.01f * near(rng));
    }
    for (int i = 0; i < 6000; i++) {
        const koPlane& b = bases[i % bases.size()];
        const koPlane q(b.a + 0.00001f * near(rng), b.b + 0.00001f * near(rng), b.c + 0.00001f * near(rng),
                        b.d + 0.01f * near(rng));
        ASSERT_EQ(FindFloatPlane(q), walk(q)) << i;
    }
    EXPECT_GT(stored.size(), 200u);
}

TEST_F(PlaneSetTest, InterAreaPortalTableGrowsPastItsFirstSize) {
    for (int i = 0; i < 2500; i++) {
        areaPortalEntry_t e{};
        e.positiveArea = i;
        e.negativeArea = i + 1;
        AddInterAreaPortal(e);
    }
    ASSERT_EQ(numInterAreaPortals, 2500);
    for (int i = 0; i < 2500; i++) {
        EXPECT_EQ(interAreaPortals[i].positiveArea, i);
        EXPECT_EQ(interAreaPortals[i].negativeArea, i + 1);
    }
    ClearInterAreaPortals();
    EXPECT_EQ(numInterAreaPortals, 0);
}

TEST_F(PlaneSetTest, ResetEmptiesTheGlobals) {
    FindFloatPlane(koPlane(1, 0, 0, 4));
    dmapGlobals.verbose = true;
    dmapGlobals.shadowOpt = 3;
    ResetDmapGlobals();
    EXPECT_EQ(dmapGlobals.planes.Num(), 0);
    EXPECT_FALSE(dmapGlobals.verbose);
    EXPECT_EQ(dmapGlobals.shadowOpt, 0);
    EXPECT_TRUE(dmapGlobals.drawRegion.IsCleared());
    // The hash is rebuilt on the next lookup.
    EXPECT_EQ(FindFloatPlane(koPlane(1, 0, 0, 4)), 0);
}

}  // namespace
