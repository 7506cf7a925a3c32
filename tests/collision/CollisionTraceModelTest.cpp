// Trace models as collision models and collision models as trace models,
// with the layout of the query result records the game module reads.
#include <gtest/gtest.h>

#include "collision/CollisionFixture.h"
#include "library/geometry/TraceModel.h"

namespace {

// Converts shapes in both directions and checks the resulting records. ModelFromTrm refills one
// shared model in slot CM_MAX_MODELS on each call, so a pointer to it stays usable but its
// contents last only until the next conversion. TrmFromModel reads a loaded model, here the room's
// crate in slot 1, and falls back to a box of its bounds when the model cannot be represented.
// LoadRoom must come first in such tests, and again after FreeMap, when earlier crate pointers are
// no longer valid.
class CollisionTraceModelTest : public koCollisionTest {
protected:
    std::unique_ptr<koMapFile> map;

    void LoadRoom() {
        PutFixture("maps/test/room.map");
        PutFixture("maps/test/room.proc");
        map = ParseMap("maps/test/room.map");
        cm.LoadMap(map.get(), false);
        services.common.printed.clear();
        // Warnings are cleared as well as text, so that a test can demand none, or exactly one,
        // from its own call.
        services.common.warnings.clear();
    }

    static int ListLength(const cm_polygonRef_s* ref) {
        int n = 0;
        for (; ref != nullptr; ref = ref->next) {
            n++;
        }
        return n;
    }

    static koBounds BoxBounds(float lo, float hi) { return koBounds(koVec3(lo, lo, lo), koVec3(hi, hi, hi)); }
};

TEST_F(CollisionTraceModelTest, BoxTraceModelLoadsIntoTheTraceModelModel) {
    LoadRoom();
    koTraceModel box;
    box.SetupBox(BoxBounds(-8, 8));
    // The interface returns the base type; the cast gives access to the counts and the node lists.
    koCollisionModelLocal* model =
        static_cast<koCollisionModelLocal*>(cm.ModelFromTrm(nullptr, nullptr, box, nullptr));
    ASSERT_EQ(model, cm.models[CM_MAX_MODELS]);
    EXPECT_EQ(model->numVertices, 8);
    EXPECT_EQ(model->numEdges, 12);
    EXPECT_EQ(model->numPolygons, 6);
    ASSERT_EQ(ListLength(model->node->polygons), 6);
    // Listed from the last trace polygon to the first.
    EXPECT_EQ(model->node->polygons->p, cm.trmPolygons[5]->p);
    // The list runs backwards, so each polygon is matched to its source through its token, which
    // holds the index of the trace polygon.
    for (const cm_polygonRef_s* ref = model->node->polygons; ref != nullptr; ref = ref->next) {
        const int i = ref->p->token;
        EXPECT_EQ(ref->p->plane.Normal(), box.polys[i].normal);
        EXPECT_FLOAT_EQ(ref->p->plane.Dist(), box.polys[i].distance);
        EXPECT_EQ(ref->p->numEdges, 4);
        EXPECT_EQ(ref->p->material, cm.trmMaterial);
        // -1 has every bit set, so its AND with a nonzero mask is never zero.
        EXPECT_EQ(ref->p->contents, -1) << "collides with every content mask";
    }
    ASSERT_NE(model->node->brushes, nullptr);
    EXPECT_EQ(model->node->brushes->b->numPlanes, 6);
    EXPECT_TRUE(model->isConvex);
    EXPECT_EQ(model->bounds[1], koVec3(8, 8, 8));

    // A concave shape has polygons but no brush.
    box.isConvex = false;
    cm.ModelFromTrm(nullptr, nullptr, box, nullptr);
    // Still 6 and not 12: the second conversion replaced the first one's polygons.
    EXPECT_EQ(ListLength(model->node->polygons), 6);
    EXPECT_EQ(model->node->brushes, nullptr);

    // An invalid trace model empties the model, whatever it held.
    koTraceModel invalid;
    invalid.shape = TRMSHAPE_INVALID;
    // The shared model is returned even for an invalid shape, so callers get an empty model rather
    // than null.
    EXPECT_EQ(cm.ModelFromTrm(nullptr, nullptr, invalid, nullptr), model);
    EXPECT_EQ(model->node->polygons, nullptr);
    EXPECT_EQ(model->node->brushes, nullptr);
}

TEST_F(CollisionTraceModelTest, ClosedBoxModelConvertsToConvexTraceModel) {
    LoadRoom();
    koTraceModel trm;
    ASSERT_TRUE(cm.TrmFromModel(nullptr, "crate", trm));
    EXPECT_TRUE(services.common.warnings.empty()) << services.common.warnings[0];
    EXPECT_EQ(trm.shape, TRMSHAPE_CUSTOM);
    EXPECT_EQ(trm.numVerts, 8);
    EXPECT_EQ(trm.numEdges, 12);
    EXPECT_EQ(trm.numPolys, 6);
    EXPECT_TRUE(trm.isConvex);
    // Trace model edges are numbered from 1, hence the extra element. Polygons use a negative
    // number for an edge run backwards, so uses are counted by absolute value.
    int uses[TRM_MAX_EDGES + 1] = {};
    for (int i = 0; i < trm.numPolys; i++) {
        for (int j = 0; j < trm.polys[i].numEdges; j++) {
            uses[std::abs(trm.polys[i].edges[j])]++;
        }
    }
    // In an enclosed hull each edge joins exactly two polygons: 6 polygons of 4 edges make 24 uses
    // of 12 edges.
    for (int i = 1; i <= trm.numEdges; i++) {
        EXPECT_EQ(uses[i], 2) << "edge " << i;
    }
    koBounds bounds;
    cm.models[1]->GetBounds(bounds);
    EXPECT_EQ(trm.centre, bounds.GetCenter());

    EXPECT_FALSE(cm.TrmFromModel(nullptr, "nothing", trm));
    EXPECT_NE(Printed().find("koCollisionModelManagerLocal::TrmFromModel: model nothing not found.\n"),
              std::string::npos);
}

TEST_F(CollisionTraceModelTest, VertexInFrontOfAPlaneMakesItConcave) {
    LoadRoom();
    koCollisionModelLocal* crate = cm.models[1];
    int corner = 0;
    for (int i = 1; i < crate->numVertices; i++) {
        // Finds a vertex with the greatest x, so that moving it along +x takes it outwards from
        // the hull.
        if (crate->vertices[i].point.x >= crate->vertices[corner].point.x) {
            corner = i;
        }
    }
    const koVec3 original = crate->vertices[corner].point;
    const struct {
        float out;
        bool convex;
    } cases[] = {{0.005f, true}, {0.02f, false}, {0.5f, false}};
    // Only the point moves; the stored polygon planes stay as they were. A vertex 0.005 in front
    // of a plane is still tolerated and one 0.02 in front is not, so the tolerance lies between
    // the two.
    for (const auto& c : cases) {
        crate->vertices[corner].point = original + koVec3(c.out, 0, 0);
        koTraceModel trm;
        ASSERT_TRUE(cm.TrmFromModel(crate, trm));
        EXPECT_EQ(trm.isConvex, c.convex) << c.out;
    }
    crate->vertices[corner].point = original;
}

TEST_F(CollisionTraceModelTest, ModelsThatDoNotFitFallBackToTheirBounds) {
    LoadRoom();
    koCollisionModelLocal* crate = cm.models[1];
    koBounds crateBounds;
    crate->GetBounds(crateBounds);

    // Too many vertices, too many edges, too many polygons, a dangling edge.
    struct Case {
        const char* message;
        // Lambdas without captures convert to this plain function pointer. They cannot reach the
        // fixture, which is why the polygon case goes through the global manager.
        void (*spoil)(koCollisionModelLocal*);
    };
    // The first two cases raise only a count. The third adds 11 polygons to the crate's 6, making
    // 17, and gives them no edges so that the polygon limit is what fails. The last replaces an
    // edge number by 0, leaving the replaced edge with one polygon instead of two.
    const Case cases[] = {
        {"has too many vertices.\n", [](koCollisionModelLocal* m) { m->numVertices = 33; }},
        {"has too many edges.\n", [](koCollisionModelLocal* m) { m->numEdges = 34; }},
        {"has too many polygons.\n",
         [](koCollisionModelLocal* m) {
             for (int i = 0; i < 11; i++) {
                 cm_polygon_s* p = collisionModelManagerLocal.AllocPolygon(m, 4);
                 p->numEdges = 0;
                 p->checkCount = 0;
                 collisionModelManagerLocal.AddPolygonToNode(m, m->node, p);
             }
         }},
        {"has dangling edges, the model has to be an enclosed hull.\n",
         [](koCollisionModelLocal* m) { m->polygonTable[0]->edges[0] = 0; }},
    };
    for (const Case& c : cases) {
        // Each case damages the crate, so the map is freed and loaded anew to start from an intact
        // one, and the pointer is fetched again.
        cm.FreeMap(nullptr);
        LoadRoom();
        crate = cm.models[1];
        c.spoil(crate);
        koTraceModel trm;
        // The fallback still counts as success; only the text, the warning and the box shape
        // reveal it.
        ASSERT_TRUE(cm.TrmFromModel(crate, trm)) << c.message;
        EXPECT_NE(Printed().find(std::string("koCollisionModelManagerLocal::TrmFromModel: model crate ") +
                                 c.message),
                  std::string::npos)
            << Printed();
        EXPECT_NE(Printed().find("polygons"), std::string::npos) << "the model's statistics follow";
        ASSERT_EQ(services.common.warnings.size(), 1u) << c.message;
        EXPECT_EQ(services.common.warnings[0],
                  "koCollisionModelManagerLocal::TrmFromModel: using bounds fallback for model crate");
        EXPECT_EQ(trm.shape, TRMSHAPE_BOX) << c.message;
        EXPECT_EQ(trm.bounds[0], crateBounds[0]);
        EXPECT_EQ(trm.bounds[1], crateBounds[1]);
    }

    // A single-point model grows to a box of 2; an empty one gives nothing.
    crate->bounds = koBounds(koVec3(5, 5, 5), koVec3(5, 5, 5));
    koTraceModel trm;
    // The crate still has the dangling edge of the last case, so this call also ends in the bounds
    // fallback. The point at 5 is widened by 1 on each side, to 4 and 6.
    ASSERT_TRUE(cm.TrmFromModel(crate, trm));
    EXPECT_EQ(trm.bounds[0], koVec3(4, 4, 4));
    EXPECT_EQ(trm.bounds[1], koVec3(6, 6, 6));
    crate->bounds.Clear();
    EXPECT_FALSE(cm.TrmFromModel(crate, trm));
}

TEST(CollisionTraceRecordTest, RecordsStartCleared) {
    // Declared without an initializer, so the values checked come from the record's own
    // constructor.
    contactInfo_t contact;
    EXPECT_EQ(contact.material, nullptr);
    EXPECT_EQ(contact.materialType, nullptr);
    EXPECT_EQ(contact.type, CONTACT_NONE);
    EXPECT_EQ(CONTACT_TRM_VERTEX, 3);
}

}  // namespace
