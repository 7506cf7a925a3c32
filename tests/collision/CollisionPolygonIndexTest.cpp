#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <vector>

#include "collision/CollisionModelLocal.h"
#include "collision/CollisionPolygonIndex.h"

// The index stands in for walking a crowded node's whole list, so it must
// answer exactly as that walk filtered by touching bounds does, in list
// order, while merges replace and unlink references.

namespace {

bool Touch(const koBounds& a, const koBounds& b) {
    for (int i = 0; i < 3; i++) {
        if (a[0][i] > b[1][i] || a[1][i] < b[0][i]) {
            return false;
        }
    }
    return true;
}

struct NodeFixture {
    std::deque<cm_polygon_s> polygons;
    std::deque<cm_polygonRef_s> refs;
    cm_node_s node{};

    cm_polygon_s* Polygon(const koBounds& bounds) {
        polygons.emplace_back();
        polygons.back().bounds = bounds;
        return &polygons.back();
    }
    // Appends a reference at the end of the node's list.
    void Reference(cm_polygon_s* p) {
        refs.push_back(cm_polygonRef_s{p, nullptr});
        cm_polygonRef_s** link = &node.polygons;
        while (*link != nullptr) {
            link = &(*link)->next;
        }
        *link = &refs.back();
    }
    // What a walk of the list finds touching `bounds`, in order.
    std::vector<cm_polygonRef_s*> Walk(const koBounds& bounds) const {
        std::vector<cm_polygonRef_s*> found;
        for (cm_polygonRef_s* pref = node.polygons; pref != nullptr; pref = pref->next) {
            if (pref->p != nullptr && Touch(pref->p->bounds, bounds)) {
                found.push_back(pref);
            }
        }
        return found;
    }
};

std::vector<cm_polygonRef_s*> Answer(const koCollisionPolygonIndex& index, const koBounds& bounds) {
    std::vector<int> entries;
    index.Touching(bounds, entries);
    std::vector<cm_polygonRef_s*> refs;
    for (const int e : entries) {
        refs.push_back(index.Reference(e));
    }
    return refs;
}

koBounds RandomBox(std::mt19937& rng) {
    std::uniform_real_distribution<float> at(-300.0f, 300.0f);
    std::uniform_real_distribution<float> size(0.0f, 60.0f);
    const koVec3 mins(at(rng), at(rng), at(rng));
    return koBounds(mins, mins + koVec3(size(rng), size(rng), size(rng)));
}

}  // namespace

TEST(CollisionPolygonIndexTest, AnswersAsTheWalkOfTheListThroughMergesAndUnlinks) {
    std::mt19937 rng(7);
    NodeFixture f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 2000; i++) {
        if (i == 500) {
            f.Reference(nullptr);  // a cleared reference is never an answer
        } else if (i == 900) {
            f.Reference(f.Polygon(koBounds(koVec3(nan, 0, 0), koVec3(nan, 1, 1))));
        } else {
            f.Reference(f.Polygon(RandomBox(rng)));
        }
    }
    koCollisionPolygonIndex index(&f.node);

    for (int round = 0; round < 400; round++) {
        // A merge as the finishing pass makes it: two touching polygons, the
        // first reference to either takes their union, the rest leave.
        const koBounds query = RandomBox(rng);
        std::vector<cm_polygonRef_s*> walk = f.Walk(query);
        ASSERT_EQ(Answer(index, query), walk) << "round " << round;
        if (walk.size() < 2) {
            continue;
        }
        cm_polygon_s* p1 = walk[walk.size() / 2]->p;
        cm_polygon_s* p2 = nullptr;
        for (cm_polygonRef_s* pref : walk) {
            if (pref->p != p1 && Touch(pref->p->bounds, p1->bounds)) {
                p2 = pref->p;
            }
        }
        if (p2 == nullptr) {
            continue;
        }
        cm_polygon_s* merged = f.Polygon(p1->bounds + p2->bounds);
        std::vector<int> entries;
        index.Touching(p1->bounds, entries);
        bool linked = false;
        for (const int e : entries) {
            cm_polygonRef_s* pref = index.Reference(e);
            if (pref->p != p1 && pref->p != p2) {
                continue;
            }
            if (!linked) {
                pref->p = merged;
                index.Grow(e, merged->bounds);
                linked = true;
            } else {
                index.Unlink(e);
            }
        }
        ASSERT_TRUE(linked);
    }
    // Every live reference is still answered, the list holds no stale one.
    int listed = 0;
    for (cm_polygonRef_s* pref = f.node.polygons; pref != nullptr; pref = pref->next) {
        listed++;
    }
    const koBounds everything(koVec3(-1e9f, -1e9f, -1e9f), koVec3(1e9f, 1e9f, 1e9f));
    EXPECT_EQ(Answer(index, everything), f.Walk(everything));
    EXPECT_LT(listed, 1900);
    // A query that is not a number touches everything, as the test it
    // stands for does.
    const koBounds notANumber(koVec3(nan, nan, nan), koVec3(nan, nan, nan));
    EXPECT_EQ(Answer(index, notANumber), f.Walk(notANumber));
}

TEST(CollisionPolygonIndexTest, UnlinkingTheHeadAndTheTailKeepsTheListWhole) {
    NodeFixture f;
    for (int i = 0; i < 40; i++) {
        f.Reference(f.Polygon(koBounds(koVec3(i, 0, 0), koVec3(i + 0.5f, 1, 1))));
    }
    koCollisionPolygonIndex index(&f.node);
    index.Unlink(0);
    index.Unlink(39);
    index.Unlink(1);
    index.Unlink(20);
    std::vector<float> starts;
    for (cm_polygonRef_s* pref = f.node.polygons; pref != nullptr; pref = pref->next) {
        starts.push_back(pref->p->bounds[0].x);
    }
    ASSERT_EQ(starts.size(), 36u);
    EXPECT_EQ(starts.front(), 2.0f);
    EXPECT_EQ(starts.back(), 38.0f);
    const koBounds all(koVec3(-1, -1, -1), koVec3(100, 2, 2));
    EXPECT_EQ(Answer(index, all), f.Walk(all));
}
