// The back end's debug queues (expiry, capacity) and the vector font's text
// layout, read from the queues and from the GL calls text drawing makes.
#include <gtest/gtest.h>

#include <vector>

#include "library/geometry/Winding.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/backend/DebugTools.h"
#include "support/RecordingGLDispatch.h"

namespace {

const koVec4 white(1, 1, 1, 1);

// One queue seen through the same three operations, so every rule is checked
// on lines, texts and polygons alike.
struct Queue {
    const char* name;
    void (*add)(int lifeTime);
    void (*clear)(int time);
    int (*count)();
    int (*expiry)(int index);
    int capacity;
};

const Queue queues[] = {
    {"lines", [](int life) { RB_AddDebugLine(white, koVec3(0, 0, 0), koVec3(1, 0, 0), life, false); },
     RB_ClearDebugLines, RB_NumDebugLines, [](int i) { return RB_GetDebugLine(i)->expireTime; },
     MAX_DEBUG_LINES},
    {"text",
     [](int life) { RB_AddDebugText("x", koVec3(0, 0, 0), 1.0f, white, mat3_identity, 0, life, false); },
     RB_ClearDebugText, RB_NumDebugText, [](int i) { return RB_GetDebugText(i)->expireTime; },
     MAX_DEBUG_TEXT},
    {"polygons",
     [](int life) {
         const koVec3 tri[3] = {koVec3(0, 0, 0), koVec3(1, 0, 0), koVec3(0, 1, 0)};
         RB_AddDebugPolygon(white, koWinding(tri, 3), life, false);
     },
     RB_ClearDebugPolygons, RB_NumDebugPolygons, [](int i) { return RB_GetDebugPolygon(i)->expireTime; },
     MAX_DEBUG_POLYGONS},
};

class DebugQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ClearAll(); }
    void TearDown() override { ClearAll(); }
    static void ClearAll() {
        for (const Queue& q : queues) {
            q.clear(0);
        }
    }
};

TEST_F(DebugQueueTest, ARecordLivesUntilAClearPastItsLifetime) {
    const struct {
        int addedAfter;  // time of the clear before the record was added
        int lifeTime;
        int clearAt;
        bool kept;
    } cases[] = {
        {100, 0, 100, false},  // lifetime 0 goes with the next clear at the same time
        {100, 0, 50, true},    // a clear with an earlier time passes nothing
        {100, 50, 149, true},  {100, 50, 150, false},
        {100, 1000, 0, false},  // time 0 empties whatever the lifetime
        {0, 5, 4, true},
    };
    for (const Queue& q : queues) {
        for (const auto& c : cases) {
            q.clear(0);
            q.clear(c.addedAfter);
            q.add(c.lifeTime);
            EXPECT_EQ(q.expiry(0), c.addedAfter + c.lifeTime) << q.name;
            q.clear(c.clearAt);
            EXPECT_EQ(q.count(), c.kept ? 1 : 0) << q.name << " added after " << c.addedAfter << " for "
                                                 << c.lifeTime << ", cleared at " << c.clearAt;
        }
    }
}

TEST_F(DebugQueueTest, SurvivorsKeepTheirOrder) {
    for (const Queue& q : queues) {
        q.clear(10);
        for (const int life : {30, 5, 20, 1, 40}) {
            q.add(life);
        }
        q.clear(25);
        ASSERT_EQ(q.count(), 3) << q.name;
        EXPECT_EQ(q.expiry(0), 40) << q.name;
        EXPECT_EQ(q.expiry(1), 30) << q.name;
        EXPECT_EQ(q.expiry(2), 50) << q.name;
    }
}

TEST_F(DebugQueueTest, AFullQueueDropsNewRecordsUntilAClearMakesRoom) {
    for (const Queue& q : queues) {
        q.clear(1);
        for (int i = 0; i < q.capacity; i++) {
            q.add(i < 10 ? 0 : 100);  // the first ten go with the next clear
        }
        ASSERT_EQ(q.count(), q.capacity) << q.name;
        q.add(100);
        EXPECT_EQ(q.count(), q.capacity) << q.name;
        EXPECT_EQ(q.expiry(q.capacity - 1), 101) << q.name;

        q.clear(2);
        EXPECT_EQ(q.count(), q.capacity - 10) << q.name;
        q.add(7);
        EXPECT_EQ(q.count(), q.capacity - 9) << q.name;
        EXPECT_EQ(q.expiry(q.count() - 1), 9) << q.name;
        q.clear(0);
        EXPECT_EQ(q.count(), 0) << q.name;
    }
}

TEST_F(DebugQueueTest, APolygonKeepsItsOwnCopyOfThePoints) {
    const koVec3 quad[4] = {koVec3(0, 0, 0), koVec3(4, 0, 0), koVec3(4, 4, 0), koVec3(0, 4, 0)};
    koWinding w(quad, 4);
    RB_AddDebugPolygon(white, w, 10, true);
    w[0] = koVec5(9, 9, 9, 0, 0);
    // a record that reuses the storage of a bigger one holds only its own points
    RB_ClearDebugPolygons(0);
    const koVec3 tri[3] = {koVec3(1, 2, 3), koVec3(4, 5, 6), koVec3(7, 8, 9)};
    RB_AddDebugPolygon(white, koWinding(tri, 3), 10, true);
    RB_AddDebugPolygon(white, w, 10, true);
    ASSERT_EQ(RB_NumDebugPolygons(), 2);
    const koWinding& first = RB_GetDebugPolygon(0)->winding;
    ASSERT_EQ(first.GetNumPoints(), 3);
    EXPECT_EQ(first[2].ToVec3(), koVec3(7, 8, 9));
    EXPECT_EQ(RB_GetDebugPolygon(1)->winding[0].ToVec3(), koVec3(9, 9, 9));
    EXPECT_EQ(RB_GetDebugPolygon(1)->winding.GetNumPoints(), 4);

    // shutting down frees the storage and the records with it; adding works again
    RB_ShutdownDebugTools();
    EXPECT_EQ(RB_NumDebugPolygons(), 0);
    RB_AddDebugPolygon(white, w, 10, true);
    ASSERT_EQ(RB_NumDebugPolygons(), 1);
    EXPECT_EQ(RB_GetDebugPolygon(0)->winding[3].ToVec3(), koVec3(0, 4, 0));
}

TEST_F(DebugQueueTest, TextLengthIsTheSumOfGlyphAdvances) {
    EXPECT_FLOAT_EQ(RB_DrawTextLength("AB", 1.0f, 0), 39.0f);
    EXPECT_FLOAT_EQ(RB_DrawTextLength(" ", 1.0f, 0), 16.0f);
}

// The segment end points RB_DrawText emits, with the view looking down +x:
// left is +y and up is +z.
std::vector<koVec3> DrawnPoints(const char* text, int align, float scale) {
    koRecordingGLDispatch gl;
    RB_DrawText(text, koVec3(0, 0, 0), scale, white, mat3_identity, align);
    std::vector<koVec3> points;
    for (const koGLCall& call : gl.Named("Vertex3fv")) {
        points.emplace_back(call.args[0], call.args[1], call.args[2]);
    }
    return points;
}

TEST_F(DebugQueueTest, TextLaysOutAlongTheViewAxes) {
    // the apex of A: nine units to the right of the pen, at capital height
    const std::vector<koVec3> ab = DrawnPoints("AB", 0, 1.0f);
    ASSERT_FALSE(ab.empty());
    EXPECT_EQ(ab[0], koVec3(0, -9, 21));
    EXPECT_EQ(ab.size() % 2, 0u);

    const struct {
        const char* text;
        int align;
        float scale;
        const char* reference;  // drawn at the origin, left aligned, same scale
        koVec3 shift;           // where `text` lies against `reference`
        bool firstLineMore;     // `text` has an extra first line drawn before the reference
    } cases[] = {
        {"AB", 2, 1.0f, "AB", koVec3(0, 39, 0), false},  // right aligned: the pen ends at the origin
        {"AB", 1, 1.0f, "AB", koVec3(0, 19.5f, 0), false},
        {"AB", 7, 1.0f, "AB", koVec3(0, 19.5f, 0), false},  // any other alignment centres
        {"AB", 2, 2.0f, "AB", koVec3(0, 78, 0), false},
        {"\nAB", 0, 1.0f, "AB", koVec3(0, 0, -36), false},
        {"\nAB", 0, 0.5f, "AB", koVec3(0, 0, -18), false},
        {"A\tB", 0, 1.0f, "AB", koVec3(0, 0, 0), false},   // a tab draws nothing and does not advance
        {" AB", 0, 1.0f, "AB", koVec3(0, -16, 0), false},  // a space only advances
        {"\n\nAB", 2, 1.0f, "AB", koVec3(0, 39, -72), false},
        {"xyz\nAB", 2, 1.0f, "\nAB", koVec3(0, 39, 0), true},  // each line aligns on its own width
    };
    for (const auto& c : cases) {
        const std::vector<koVec3> got = DrawnPoints(c.text, c.align, c.scale);
        const std::vector<koVec3> want = DrawnPoints(c.reference, 0, c.scale);
        if (c.firstLineMore) {
            ASSERT_GT(got.size(), want.size()) << c.text;
        } else {
            ASSERT_EQ(got.size(), want.size()) << c.text;
        }
        const size_t skip = got.size() - want.size();
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_TRUE(got[skip + i].Compare(want[i] + c.shift, 1e-4f))
                << c.text << " align " << c.align << " point " << i;
        }
    }
    EXPECT_TRUE(DrawnPoints("", 0, 1.0f).empty());
    EXPECT_TRUE(DrawnPoints(nullptr, 0, 1.0f).empty());
    EXPECT_TRUE(DrawnPoints(" \t\n", 2, 1.0f).empty());
}

}  // namespace
