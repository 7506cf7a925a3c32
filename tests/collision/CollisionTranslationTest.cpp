// Moving boxes and points through the room: stopping distances, start-solid,
// the length limit, placed models, position tests and contacts.
#include <gtest/gtest.h>

#include <random>

#include "collision/CollisionFixture.h"
#include "library/geometry/TraceModel.h"
#include "library/math/Angles.h"

namespace {

const koMat3 identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
const koVec3 origin(0, 0, 0);

// Runs each test against the loaded room map, where cm.models[0] is the room itself and
// cm.models[1] is the crate standing in it.
class CollisionTranslationTest : public koCollisionTest {
protected:
    std::unique_ptr<koMapFile> map;
    koTraceModel box;  // 16 units wide, centred on its origin

    void SetUp() override {
        koCollisionTest::SetUp();
        // Both files must be in place before ParseMap and LoadMap run, since the map is read by
        // this same path.
        PutFixture("maps/test/room.map");
        PutFixture("maps/test/room.proc");
        map = ParseMap("maps/test/room.map");
        cm.LoadMap(map.get(), false);
        // Drops whatever loading printed, because the huge translation test compares the whole
        // printed text and not just a part of it.
        services.common.printed.clear();
        box.SetupBox(koBounds(koVec3(-8, -8, -8), koVec3(8, 8, 8)));
    }

    // Traces against solid contents only. With no trm the trace moves a point, and with no model
    // it runs against the room, unplaced and unturned.
    trace_s Move(const koVec3& start, const koVec3& end, const koTraceModel* trm = nullptr,
                 koCollisionModel* model = nullptr, const koVec3& modelOrigin = origin,
                 const koMat3& modelAxis = identity, const koMat3& trmAxis = identity) {
        trace_s t;
        cm.Translation(&t, start, end, trm, trmAxis, CONTENTS_SOLID_BIT, model, modelOrigin, modelAxis);
        return t;
    }
};

TEST_F(CollisionTranslationTest, BoxDroppedOnTheFloorStopsInTheSkin) {
    const trace_s t = Move(koVec3(32, 32, 50), koVec3(32, 32, -10), &box);
    // The box's underside is 8 below its origin and the trace halts 0.25 short of the floor, so
    // the origin stops at 8.25. That is 41.75 of the 60 units, a fraction of about 0.696.
    EXPECT_NEAR(t.fraction, (50.0f - 8.25f) / 60.0f, 1e-4f);
    EXPECT_NEAR(t.endPosition.z, 8.25f, 1e-3f);
    EXPECT_EQ(t.contact.type, CONTACT_TRM_VERTEX);
    EXPECT_EQ(t.contact.normal, koVec3(0, 0, 1));
    // The contact's distance belongs to the floor's plane, which lies at z = 0, while its point is
    // the box corner that stopped 0.25 above it.
    EXPECT_NEAR(t.contact.distance, 0.0f, 1e-4f);
    EXPECT_NE(t.contact.material, nullptr);
    EXPECT_NEAR(t.contact.point.z, 0.25f, 1e-3f);

    // The same drop placed with a model origin, in world space.
    const trace_s shifted =
        Move(koVec3(32, 32, 150), koVec3(32, 32, 90), &box, cm.models[0], koVec3(0, 0, 100));
    // Start, end and floor are all raised by 100, so the fraction stays the same while the
    // contact's point and plane distance come back raised by 100.
    EXPECT_NEAR(shifted.fraction, t.fraction, 1e-4f);
    EXPECT_NEAR(shifted.contact.point.z, 100.25f, 1e-3f);
    EXPECT_NEAR(shifted.contact.distance, 100.0f, 1e-3f);

    // A point stops in the skin too.
    const trace_s point = Move(koVec3(32, 32, 50), koVec3(32, 32, -10));
    EXPECT_NEAR(point.endPosition.z, 0.25f, 1e-3f);
    EXPECT_EQ(point.contact.type, CONTACT_TRM_VERTEX);
}

TEST_F(CollisionTranslationTest, FractionsInTheRoom) {
    // The box's leading side is 8 ahead of its origin, so towards the wall it travels 32 - 8 -
    // 0.25 = 23.75 units and the point 31.75. From z = 8.1 the underside is only 0.1 above the
    // floor, already within 0.25, so a downward move gets nowhere. The last case runs into the
    // crate's space yet is free, because only the room is traced.
    const struct {
        koVec3 start, end;
        bool isBox;
        float fraction;
    } cases[] = {
        {koVec3(32, 32, 20), koVec3(64, 32, 20), true, 1.0f},             // parallel to the floor
        {koVec3(32, 32, 20), koVec3(32, 32, 60), true, 1.0f},             // away from the floor
        {koVec3(32, 32, 8.1f), koVec3(32, 32, 0), true, 0.0f},            // starts inside the skin
        {koVec3(32, 32, 20), koVec3(-32, 32, 20), true, 23.75f / 64.0f},  // into the wall at x = 0
        {koVec3(32, 32, 20), koVec3(-32, 32, 20), false, 31.75f / 64.0f},
        {koVec3(64, 128, 20), koVec3(128, 128, 20), false, 1.0f},  // the crate is another model
    };
    for (const auto& c : cases) {
        const trace_s t = Move(c.start, c.end, c.isBox ? &box : nullptr);
        EXPECT_NEAR(t.fraction, c.fraction, 1e-4f) << c.start.x << " " << c.start.z << " box " << c.isBox;
        EXPECT_GE(t.fraction, 0.0f);
    }
    // A box edge meeting the crate's edge.
    const trace_s edge = Move(koVec3(80, 80, 80), koVec3(90, 90, 60), &box, cm.models[1]);
    EXPECT_LT(edge.fraction, 1.0f);
}

TEST_F(CollisionTranslationTest, HugeTranslationIsRefusedForBoxesOnly) {
    // The move is 4097 units long. A refusal looks like a trace blocked at its start, except that
    // the contact type is CONTACT_NONE and a message is printed.
    const trace_s t = Move(koVec3(32, 32, 20), koVec3(32 + 4097, 32, 20), &box);
    EXPECT_EQ(t.fraction, 0.0f);
    EXPECT_EQ(t.endPosition, koVec3(32, 32, 20));
    EXPECT_EQ(t.contact.type, CONTACT_NONE);
    EXPECT_EQ(Printed(), "koCollisionModelManagerLocal::Translation: huge translation\n");
    // A point may go the same length: it stops 0.25 before the wall at x = 256, after 223.75
    // units.
    const trace_s point = Move(koVec3(32, 32, 20), koVec3(32 + 4097, 32, 20));
    EXPECT_NEAR(point.fraction, (256.0f - 32.0f - 0.25f) / 4097.0f, 1e-4f);
}

TEST_F(CollisionTranslationTest, PlacedModelAgreesWithInverselyMovedTrace) {
    // The fixed seed repeats the same cases from run to run, so a reported case number can be
    // traced again. Another compiler may order the unit(rng) arguments differently and give other
    // cases.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int hits = 0;
    for (int i = 0; i < 1000; i++) {
        const koMat3 axis = koAngles(unit(rng) * 180, unit(rng) * 180, unit(rng) * 180).ToMat3();
        const koVec3 place(unit(rng) * 100, unit(rng) * 100, unit(rng) * 100);
        // (128, 128, 32) is a point inside the crate in model space; it is turned first and then
        // shifted, as the model is. Starts lie up to 120 from it on each axis and ends up to 30,
        // which aims many moves at the crate.
        const koVec3 centre = place + koVec3(128, 128, 32) * axis;
        const koVec3 start = centre + koVec3(unit(rng), unit(rng), unit(rng)) * 120.0f;
        const koVec3 end = centre + koVec3(unit(rng), unit(rng), unit(rng)) * 30.0f;
        const trace_s placed = Move(start, end, &box, cm.models[1], place, axis);
        // The transpose of a rotation matrix is its inverse.
        const koMat3 inverse = axis.Transpose();
        // World points go into model space by undoing the shift before the turn. The box needs the
        // inverse turn too, since it was axis-aligned in the world and not in the crate's space.
        const trace_s local = Move((start - place) * inverse, (end - place) * inverse, &box, cm.models[1],
                                   origin, identity, inverse);
        ASSERT_NEAR(placed.fraction, local.fraction, 2e-3f) << "case " << i;
        // Contacts are compared only for hits. The local normal is in model space and must be
        // turned by axis before it can match the placed one.
        if (placed.fraction < 1.0f) {
            hits++;
            EXPECT_EQ(placed.contact.type, local.contact.type) << "case " << i;
            EXPECT_LT((placed.contact.normal - local.contact.normal * axis).Length(), 1e-2f) << "case " << i;
        }
    }
    // Without this the test would pass even if nearly every move missed and no contacts were
    // compared.
    EXPECT_GT(hits, 100);
}

TEST_F(CollisionTranslationTest, ContentsTable) {
    // Position tests have no 0.25 margin: at z = 8.0 the underside lies exactly on the floor and
    // counts as free, while 7.99 counts as inside.
    const struct {
        const char* what;
        koVec3 start;
        bool isBox;
        int mask;
        // Index into cm.models: 0 for the room, 1 for the crate.
        int model;
        int expected;
    } cases[] = {
        {"corner 0.01 inside the floor", koVec3(32, 32, 7.99f), true, CONTENTS_SOLID_BIT, 0,
         CONTENTS_SOLID_BIT},
        {"touching the floor", koVec3(32, 32, 8.0f), true, CONTENTS_SOLID_BIT, 0, 0},
        {"free in the room", koVec3(32, 32, 40.0f), true, CONTENTS_SOLID_BIT, 0, 0},
        {"mask mismatch", koVec3(32, 32, 7.99f), true, 0x2, 0, 0},
        {"box overlapping the crate's edge", koVec3(90, 90, 30), true, CONTENTS_SOLID_BIT, 1,
         CONTENTS_SOLID_BIT},
        {"point inside the crate", koVec3(128, 128, 32), false, CONTENTS_SOLID_BIT, 1, CONTENTS_SOLID_BIT},
        {"point on the crate's face", koVec3(160, 128, 32), false, CONTENTS_SOLID_BIT, 1, 0},
        {"point in the room", koVec3(32, 32, 40), false, CONTENTS_SOLID_BIT, 0, 0},
    };
    for (const auto& c : cases) {
        const int contents = cm.Contents(c.start, c.isBox ? &box : nullptr, identity, c.mask,
                                         cm.models[c.model], origin, identity);
        EXPECT_EQ(contents & CONTENTS_SOLID_BIT, c.expected) << c.what;
        // The first check looks at the solid bit alone; this one also fails if some other content
        // bit is set where nothing is expected.
        EXPECT_EQ(contents != 0, c.expected != 0) << c.what;
    }
    EXPECT_NE(cm.PointContents(koVec3(128, 128, 32), cm.models[1]), 0);
    EXPECT_NE(cm.PointContents(koVec3(32, 32, -1), nullptr), 0) << "the world model answers for null";
    EXPECT_EQ(cm.PointContents(koVec3(32, 32, 0), nullptr), 0) << "a face is outside";

    // A start-solid box reports the nearest brush plane.
    trace_s t;
    // The underside is 0.01 below the floor, so the floor is the closest plane and its upward
    // normal is reported.
    cm.ContentsTrm(&t, koVec3(32, 32, 7.99f), &box, identity, CONTENTS_SOLID_BIT, cm.models[0], origin,
                   identity);
    EXPECT_EQ(t.fraction, 0.0f);
    EXPECT_EQ(t.contact.type, CONTACT_TRM_VERTEX);
    EXPECT_EQ(t.contact.normal, koVec3(0, 0, 1));
    // A zero-length move is a position test.
    EXPECT_EQ(Move(koVec3(32, 32, 7.99f), koVec3(32, 32, 7.99f), &box).fraction, 0.0f);
    EXPECT_EQ(Move(koVec3(32, 32, 40), koVec3(32, 32, 40), &box).fraction, 1.0f);
}

TEST_F(CollisionTranslationTest, ContactsOfABoxAboveTheFloor) {
    contactInfo_t contacts[16];
    // The first three components are the direction of movement; the last three, the rotation, stay
    // zero.
    const koVec6 down(0, 0, -1, 0, 0, 0);
    const int n = cm.Contacts(contacts, 16, koVec3(32, 32, 8.1f), down, 1.0f, &box, identity,
                              CONTENTS_SOLID_BIT, nullptr, origin, identity);
    // All four bottom corners are 0.1 above the floor, within the depth of 1. The assertion guards
    // the loop, which would otherwise read entries that were not filled.
    ASSERT_EQ(n, 4);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(contacts[i].type, CONTACT_TRM_VERTEX);
        EXPECT_EQ(contacts[i].normal, koVec3(0, 0, 1));
        // Already inside the skin: each corner touches where it starts.
        EXPECT_NEAR(contacts[i].point.z, 0.1f, 1e-3f);
    }
    // The same four contacts are cut to the two that the caller has room for.
    EXPECT_EQ(cm.Contacts(contacts, 2, koVec3(32, 32, 8.1f), down, 1.0f, &box, identity, CONTENTS_SOLID_BIT,
                          nullptr, origin, identity),
              2);
    EXPECT_EQ(cm.Contacts(contacts, 16, koVec3(32, 32, 8.1f), down, 0.0f, &box, identity, CONTENTS_SOLID_BIT,
                          nullptr, origin, identity),
              0)
        << "no move is a position test";
    // A point's contacts come back in world space.
    EXPECT_EQ(cm.Contacts(contacts, 16, koVec3(32, 32, 100.1f), down, 1.0f, nullptr, identity,
                          CONTENTS_SOLID_BIT, cm.models[0], koVec3(0, 0, 100), identity),
              1);
    // The model is raised by 100, so the point's height of 0.1 above the floor must come back as
    // 100.1.
    EXPECT_NEAR(contacts[0].point.z, 100.1f, 1e-3f);
}

}  // namespace
