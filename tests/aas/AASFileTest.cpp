// Navigation files: the binary interface, loading and its refusals, the
// queries, writing and the optimiser.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aas/AASFileLocal.h"
#include "aas/AASFileManager.h"
#include "library/Lib.h"
#include "library/math/Math.h"
#include "support/SlotOf.h"
#include "support/TestServices.h"

namespace {

TEST(AASSlotsTest, FileAndManagerSlotOrder) {
    typedef koAASFile F;
    const long fileSlots[] = {
        SlotOf(&F::EdgeCenter),
        SlotOf(&F::FaceCenter),
        SlotOf(&F::AreaCenter),
        SlotOf(&F::EdgeBounds),
        SlotOf(&F::FaceBounds),
        SlotOf(&F::AreaBounds),
        SlotOf(&F::PointAreaNum),
        SlotOf(&F::PointReachableAreaNum),
        SlotOf(&F::BoundsReachableAreaNum),
        SlotOf(&F::PushPointIntoAreaNum),
        SlotOf(&F::Trace),
        SlotOf(&F::PrintInfo),
        SlotOf(&F::ClearTactical),
        SlotOf(&F::GetNumFeatureIndexes),
        SlotOf(&F::GetFeatureIndex),
        SlotOf(&F::AppendFeatureIndex),
        SlotOf(&F::GetNumFeatures),
        SlotOf(&F::GetFeature),
        SlotOf(&F::AppendFeature),
        SlotOf(&F::GetSettings),
        SlotOf(&F::SetSettings),
    };
    for (size_t i = 0; i < sizeof(fileSlots) / sizeof(fileSlots[0]); i++) {
        // The listed operations must occupy consecutive slots starting at 2, so EdgeCenter is slot
        // 2 and SetSettings, at index 20, is slot 22. Callers built against the interface reach an
        // operation by its slot, so inserting or reordering a virtual method shifts the operations
        // after it and fails here.
        EXPECT_EQ(fileSlots[i], static_cast<long>(i) + 2) << "koAASFile operation " << i;
    }
    EXPECT_EQ(SlotOf(&koAASFileManager::LoadAAS), 2);
    EXPECT_EQ(SlotOf(&koAASFileManager::FreeAAS), 3);
}

// Reads the raw bytes of a fixture, in binary mode so that line endings reach the multi-line
// patterns of Replace unchanged. If the file can't be opened the result is an empty string, which
// shows up as a failed pattern search in Replace.
std::string ReadFixture(const char* name) {
    std::ifstream in(std::string(TW_TEST_DATA_DIR) + "/aas/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Changes the first occurrence alone, so a pattern must be long enough to single out its record. A
// pattern that is absent is a test failure: otherwise an edited fixture would quietly turn a
// malformed case back into the good file.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// A file of one area behind a chain of `depth` nodes whose planes a trace
// along +x from 0 to 300 crosses one after another, each crossing leaving
// its near part for the next node.
std::string ChainFile(int depth) {
    std::ostringstream s;
    s << "TolvAAS \"1.08\" 0\n";
    s << "planes " << depth << " {\n";
    // Plane i stands at x = 199 - i, so the planes come nearer to the start of the trace with each
    // node. With 130 planes the last is at x = 70, still between 0 and 300, so all are crossed.
    for (int i = 0; i < depth; i++) {
        s << i << " ( 1 0 0 " << (199 - i) << " )\n";
    }
    s << "}\nareas 2 {\n0 ( 0 0 0 0 0 0 0 0 ) 0 { }\n1 ( 1 0 0 0 0 0 0 0 ) 0 { }\n}\n";
    // Node 0 is a placeholder, because a child number of 0 means solid space. The real nodes count
    // from 1, which is why the list holds depth + 1 entries.
    s << "nodes " << depth + 1 << " {\n0 ( 0 0 0 )\n";
    for (int k = 1; k <= depth; k++) {
        // Negative children name areas, so -1 is area 1. For depth 3 the nodes are "1 ( 0 -1 2 )",
        // "2 ( 1 -1 3 )" and "3 ( 2 -1 -1 )": the front of a plane is area 1, its back the next
        // node, and the last node has area 1 on both sides.
        s << k << " ( " << k - 1 << " -1 " << (k < depth ? k + 1 : -1) << " )\n";
    }
    s << "}\n";
    return s.str();
}

// Gives the tests two sources of files: disk files below the fixture directory, set as the disk
// root for each test, and texts stored in memory under a name. The maths tables are set up once
// for the suite, before any test loads a file.
class AASFileTest : public koServicesTest {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
    void SetUp() override { services.files.diskRoot = std::string(TW_TEST_DATA_DIR) + "/aas"; }

    // Loads the text as "test.aas"; null when the loader refuses it.
    std::unique_ptr<koAASFileLocal> LoadText(const std::string& text, unsigned int crc = 0) {
        // Each call overwrites the same entry, so one test can load many variants. Warnings are
        // not cleared here; a test that checks them per load must call Clear first.
        services.files.files["test.aas"] = text;
        std::unique_ptr<koAASFileLocal> file(new koAASFileLocal);
        if (!file->Load("test.aas", crc)) {
            return nullptr;
        }
        return file;
    }

    // A CRC of 0 turns the checksum comparison off. The check is EXPECT and not ASSERT because a
    // fatal assertion can't be used in a function that returns a value, so a failed load still
    // hands back the object.
    std::unique_ptr<koAASFileLocal> LoadFixture() {
        std::unique_ptr<koAASFileLocal> file(new koAASFileLocal);
        EXPECT_TRUE(file->Load("two_areas.aas", 0));
        return file;
    }

    // Joins the warnings into one text so that a single search covers them all and a failing test
    // can print them.
    std::string AllWarnings() const {
        std::string all;
        for (const std::string& w : services.common.warnings) {
            all += w + "\n";
        }
        return all;
    }
};

TEST_F(AASFileTest, EmptyFileHousekeeping) {
    koAASFileLocal file;
    // No list holds anything yet, so the 264 bytes are a fixed share that is counted apart from
    // list elements. A member added to the class may change this number and the 13420 of the
    // loaded fixture.
    EXPECT_EQ(file.MemorySize(), 264);
    file.PrintInfo();
    EXPECT_NE(services.common.printed.find("     0 max tree depth\n"), std::string::npos);
    EXPECT_NE(services.common.printed.find("     0 KB max routing cache\n"), std::string::npos);

    aasFeature_s feature = {};
    // The append functions return the index of the new entry, so the first feature is 0 and the
    // second is 1, even when their contents are equal.
    EXPECT_EQ(file.AppendFeature(feature), 0);
    EXPECT_EQ(file.AppendFeature(feature), 1);
    int value = 7;
    EXPECT_EQ(file.AppendFeatureIndex(value), 0);
    EXPECT_EQ(file.GetFeatureIndex(0), 7);

    file.DeleteClusters();
    // DeleteClusters does not leave the lists empty: portals and clusters each keep one entry 0,
    // so that real ones are numbered from 1. The portal index has no such entry.
    ASSERT_EQ(file.portals.Num(), 1);
    ASSERT_EQ(file.clusters.Num(), 1);
    EXPECT_EQ(file.clusters[0].numReachableAreas, 0);
    EXPECT_EQ(file.portalIndex.Num(), 0);
}

TEST_F(AASFileTest, ManagerLoadsPrintsAndFrees) {
    // A null name yields no file, and freeing null is accepted. The Clear that follows drops
    // whatever these two calls reported, so the printed text below belongs to one load.
    EXPECT_EQ(AASFileManager->LoadAAS(nullptr, 0), nullptr);
    AASFileManager->FreeAAS(nullptr);

    services.common.Clear();
    koAASFile* file = AASFileManager->LoadAAS("two_areas.aas", 0);
    // This has to be fatal, since the lines below dereference the pointer. From here on the test
    // owns the file and must return it through FreeAAS.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(services.common.printed, "[Load AAS]\nloading two_areas.aas\ndone.\n");
    EXPECT_TRUE(services.common.warnings.empty()) << AllWarnings();
    EXPECT_EQ(file->crc, 0u);

    services.common.Clear();
    file->PrintInfo();
    // 13420 bytes: the lists at their capacities (nodes grow by 1024) and
    // three reachabilities; two reachable areas with one portal cost 18
    // bytes of routing cache.
    EXPECT_EQ(services.common.printed,
              "    13 KB file size\n"
              "     3 areas\n"
              "     2 max tree depth\n"
              "     2 reachable areas\n"
              "     3 reachabilities\n"
              "     0 KB max routing cache\n");
    EXPECT_EQ(static_cast<koAASFileLocal*>(file)->MemorySize(), 13420);
    AASFileManager->FreeAAS(file);
}

TEST_F(AASFileTest, LoadFillsRecordsSettingsAndChains) {
    std::unique_ptr<koAASFileLocal> file = LoadFixture();
    // Two usable areas plus the unused area 0 make three, the same count PrintInfo reports.
    ASSERT_EQ(file->areas.Num(), 3);
    // Negative zero compares equal to zero, so this checks the value of the distance and not its
    // sign.
    EXPECT_EQ(file->planes[0].d, -0.0f);
    EXPECT_EQ(file->faces[3].value2, 7);
    EXPECT_EQ(file->faces[3].value3, -7);

    const aasArea_s& a1 = file->areas[1];
    EXPECT_EQ(a1.value4, 3);
    EXPECT_EQ(a1.value7, 6);
    EXPECT_EQ(a1.travelFlags, 0x400000);
    EXPECT_EQ(file->areas[2].travelFlags, 0x200000);

    // The file lists the plain link first; the chain holds it last.
    ASSERT_NE(a1.reach, nullptr);
    EXPECT_EQ(a1.reach->travelType, AAS_TRAVEL_SPECIAL);
    EXPECT_EQ(a1.reach->fromAreaNum, 1);
    // The cast is valid because travelType, checked above, is AAS_TRAVEL_SPECIAL; a plain link has
    // no dict to read.
    EXPECT_STREQ(static_cast<koReachability_Special*>(a1.reach)->dict.GetText("name"), "door");
    ASSERT_NE(a1.reach->next, nullptr);
    EXPECT_EQ(a1.reach->next->travelType, 2);
    EXPECT_EQ(a1.reach->next->edgeNum, 3);
    EXPECT_EQ(a1.reach->next->value5, 7);
    EXPECT_EQ(a1.reach->next->next, nullptr);
    // Both links of area 1 enter area 2, the later-linked one first.
    ASSERT_NE(file->areas[2].rev_reach, nullptr);
    EXPECT_EQ(file->areas[2].rev_reach, a1.reach->next);
    EXPECT_EQ(file->areas[2].rev_reach->rev_next, a1.reach);
    // A link is one record that sits in two chains: the link from area 2 back to area 1 heads the
    // forward chain of area 2 and the reverse chain of area 1. That is why the total is three and
    // not six.
    EXPECT_EQ(file->areas[1].rev_reach, file->areas[2].reach);
    EXPECT_EQ(file->NumReachabilities(), 3);

    // Centres: area 1 averages its faces (one without edges counts as the
    // origin); area 2 drops its floor face centre onto the floor plane,
    // stopping 0.125 above it.
    EXPECT_EQ(a1.center, koVec3(-2.25f, 0.0f, 0.0f));
    EXPECT_NEAR(file->areas[2].center.x, 4.5f, 1e-5f);
    EXPECT_NEAR(file->areas[2].center.z, 0.125f, 1e-4f);
    EXPECT_EQ(a1.bounds, koBounds(koVec3(-8, -8, 0), koVec3(-1, 8, 0)));
    // Area 0 has no faces, so nothing is ever added to its bounds and they stay in the cleared
    // state.
    EXPECT_TRUE(file->areas[0].bounds.IsCleared());

    const koAASSettings& s = file->settings;
    EXPECT_EQ(s.numBoundingBoxes, 1);
    EXPECT_EQ(s.boundingBoxes[0], koBounds(koVec3(-24, -24, 0), koVec3(24, 24, 82)));
    EXPECT_TRUE(s.playerFlood);
    EXPECT_STREQ(s.fileExtension.c_str(), "aas96");
    // The file stores gravity as one vector, (0 0 -800). Loading splits it into a length of 800
    // and a unit direction, and derives the inverse direction; the tolerances allow for rounding
    // in the normalisation.
    EXPECT_NEAR(s.gravityValue, 800.0f, 1e-3f);
    EXPECT_NEAR(s.gravityDir.z, -1.0f, 1e-6f);
    EXPECT_NEAR(s.invGravityDir.z, 1.0f, 1e-6f);
    EXPECT_EQ(s.maxStepHeight, 18.0f);
    EXPECT_EQ(s.maxBarrierHeight, 32.0f);
    EXPECT_EQ(s.tt_waterJump, 50);
    EXPECT_EQ(s.tt_barrierJump, 100);
}

TEST_F(AASFileTest, HeaderVariantsAndChecksum) {
    const std::string text = ReadFixture("two_areas.aas");
    // Version 1.07 is still accepted next to 1.08, while 1.09 is refused in the malformed cases
    // below.
    EXPECT_NE(LoadText(Replace(text, "\"1.08\"", "\"1.07\"")), nullptr);
    // A caller that passes a CRC gets the file only if the header holds the same number: 1234
    // loads and 99 does not. The default argument of 0 skips the comparison.
    EXPECT_NE(LoadText(text, 1234), nullptr);
    EXPECT_EQ(LoadText(text, 99), nullptr);
    // Without nodes the tree queries find nothing and read nothing.
    std::unique_ptr<koAASFileLocal> bare = LoadText("TolvAAS \"1.08\" 5 planes 0 { }");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->PointAreaNum(koVec3(1, 2, 3)), 0);
    aasTrace_s trace;
    // Trace returns true when it is blocked, so a file without nodes behaves like solid space.
    EXPECT_TRUE(bare->Trace(trace, koVec3(0, 0, 0), koVec3(1, 0, 0)));
    EXPECT_EQ(bare->BoundsReachableAreaNum(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)), -1, 0), 0);
    EXPECT_EQ(bare->MaxTreeDepth(), 0);
    EXPECT_TRUE(bare->features.Num() == 0 && bare->featureIndex.Num() == 0);
}

TEST_F(AASFileTest, PointQueries) {
    std::unique_ptr<koAASFileLocal> file = LoadFixture();
    struct Case {
        koVec3 point;
        int area;
    } cases[] = {
        {koVec3(-5, 0, 0), 1},       {koVec3(5, 0, 5), 2},
        {koVec3(5, 0, -5), 0},       {koVec3(0, 0, 0), 2},  // on both planes: front sides
        {koVec3(-0.01f, 3, -50), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file->PointAreaNum(c.point), c.area) << c.point.x << " " << c.point.z;
    }

    const koBounds search(koVec3(-16, -16, -16), koVec3(16, 16, 16));
    // In solid space below area 2's floor: the upward probe finds it.
    EXPECT_EQ(file->PointReachableAreaNum(koVec3(5, 0, -5), search, 1, 0), 2);
    // Area 2 holds water, which is excluded: the box search reaches area 1.
    EXPECT_EQ(file->PointReachableAreaNum(koVec3(5, 0, -5), search, 1, AAS_TRAVELFLAG_WATER), 1);
    // The areas carry flags 1 and 65, so none has the bit 0x100 and the answer is 0, for no area.
    EXPECT_EQ(file->PointReachableAreaNum(koVec3(5, 0, -5), search, 0x100, 0), 0);
    // This box straddles x = 0 and touches both areas; the result is area 1, the one behind the
    // plane. The next box lies wholly in front of it and can give area 2 alone.
    EXPECT_EQ(file->BoundsReachableAreaNum(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)), 1, 0), 1);
    EXPECT_EQ(file->BoundsReachableAreaNum(koBounds(koVec3(2, -1, 1), koVec3(3, 1, 2)), 1, 0), 2);

    // Onto the floor plane, then onto face 3 seen from its back (plane 1).
    koVec3 point(5, 0, -3);
    // The point is moved face by face, each step starting from the last result: the floor lifts
    // (5, 0, -3) to (5, 0, 0), then plane 1, facing -x, pulls x from 5 to 0. For area 1 face 3 is
    // seen from its front, where x = 5 already lies on the inner side, so just z changes.
    file->PushPointIntoAreaNum(2, point);
    EXPECT_EQ(point, koVec3(0, 0, 0));
    point = koVec3(5, 0, -3);
    file->PushPointIntoAreaNum(1, point);
    EXPECT_EQ(point, koVec3(5, 0, 0));

    // A negative edge number means the edge is walked backwards; its bounds are those of edge 3.
    EXPECT_EQ(file->EdgeBounds(-3), koBounds(koVec3(-1, -8, 0), koVec3(-1, 8, 0)));
    EXPECT_EQ(file->EdgeCenter(1), koVec3(-8, 0, 0));
    EXPECT_EQ(file->FaceCenter(2), koVec3(4.5f, 0, 0));
    // A face without edges has the origin as its centre and cleared bounds, which is the case that
    // pulls the centre of area 1 towards 0.
    EXPECT_EQ(file->FaceCenter(3), koVec3(0, 0, 0));
    EXPECT_TRUE(file->FaceBounds(3).IsCleared());
}

TEST_F(AASFileTest, Traces) {
    std::unique_ptr<koAASFileLocal> file = LoadFixture();
    int areas[4];
    koVec3 points[4];

    // Along +x above the floor: area 1, then area 2 entered 0.125 before x = 0.
    aasTrace_s trace;
    // The caller owns both arrays and maxAreas states their capacity; the trace fills one area
    // number and one entry point per area passed.
    trace.maxAreas = 4;
    trace.areas = areas;
    trace.points = points;
    EXPECT_FALSE(file->Trace(trace, koVec3(-10, 0, 10), koVec3(10, 0, 10)));
    EXPECT_EQ(trace.fraction, 1.0f);
    EXPECT_EQ(trace.endpos, koVec3(10, 0, 10));
    // Plane 0 is a real plane of the fixture too, so planeNum has a meaning only when Trace has
    // returned true.
    EXPECT_EQ(trace.planeNum, 0);
    ASSERT_EQ(trace.numAreas, 2);
    EXPECT_EQ(areas[0], 1);
    EXPECT_EQ(areas[1], 2);
    EXPECT_NEAR(points[1].x, -0.125f, 1e-5f);
    EXPECT_EQ(trace.lastAreaNum, 2);

    // Area 2 blocks: the stop plane is turned to face the start.
    trace = aasTrace_s();
    // Trace flags name the area flags that block. Area 2 has flags 65 = 64 + 1 and stops the
    // trace, while area 1 has flag 1 and lets it through. Assigning a new aasTrace_s first drops
    // the arrays and results of the previous run.
    trace.flags = 64;
    EXPECT_TRUE(file->Trace(trace, koVec3(-10, 0, 10), koVec3(10, 0, 10)));
    EXPECT_EQ(trace.blockingAreaNum, 2);
    EXPECT_EQ(trace.planeNum, 1);
    // The stop lies 0.125 before the plane, so the trace covers 9.875 of its 20 units in x. The
    // plane x = 0 faces away from the start, hence its opposite, plane 1, is reported.
    EXPECT_NEAR(trace.fraction, 9.875f / 20.0f, 1e-4f);
    EXPECT_NEAR(trace.endpos.x, -0.125f, 1e-5f);

    // Down through the floor: stopped by solid space on plane 2.
    trace = aasTrace_s();
    EXPECT_TRUE(file->Trace(trace, koVec3(-10, 0, 10), koVec3(10, 0, -10)));
    EXPECT_EQ(trace.blockingAreaNum, 0);
    EXPECT_EQ(trace.lastAreaNum, 2);
    EXPECT_EQ(trace.planeNum, 2);
    // The path falls 20 units and stops 0.125 above the floor: 9.875 / 20 = 0.49375. It meets x =
    // 0 and z = 0 at the same midpoint, and area 2 still counts as the last area entered.
    EXPECT_NEAR(trace.fraction, 0.49375f, 1e-4f);
    EXPECT_NEAR(trace.endpos.z, 0.125f, 1e-4f);

    // From solid space: stopped at once, or let out when asked.
    trace = aasTrace_s();
    EXPECT_TRUE(file->Trace(trace, koVec3(10, 0, -10), koVec3(10, 0, 10)));
    EXPECT_EQ(trace.fraction, 0.0f);
    EXPECT_EQ(trace.endpos, koVec3(10, 0, -10));
    EXPECT_EQ(trace.blockingAreaNum, 0);
    trace = aasTrace_s();
    trace.getOutOfSolid = 1;
    trace.maxAreas = 4;
    trace.areas = areas;
    trace.points = points;
    EXPECT_FALSE(file->Trace(trace, koVec3(10, 0, -10), koVec3(10, 0, 10)));
    ASSERT_EQ(trace.numAreas, 1);
    EXPECT_EQ(areas[0], 2);
    // The entry point is again 0.125 short of the plane along the path, so coming from below it is
    // still under the floor. The solid part of the path adds no entry to the list.
    EXPECT_NEAR(points[0].z, -0.125f, 1e-5f);
    EXPECT_EQ(trace.fraction, 1.0f);

    // Without arrays the count still runs up to maxAreas.
    trace = aasTrace_s();
    trace.maxAreas = 1;
    EXPECT_FALSE(file->Trace(trace, koVec3(-10, 0, 10), koVec3(10, 0, 10)));
    // The count stops at maxAreas although the trace goes on: lastAreaNum is 2, so both areas were
    // crossed.
    EXPECT_EQ(trace.numAreas, 1);
    EXPECT_EQ(trace.lastAreaNum, 2);
}

TEST_F(AASFileTest, DeepChainWarnsAndOverflowsTheTraceStack) {
    std::unique_ptr<koAASFileLocal> file = LoadText(ChainFile(130));
    // Depth 130 earns a warning but is not refused; refusal starts above AAS_MAX_TREE_DEPTH, as
    // the malformed cases show.
    ASSERT_NE(file, nullptr) << AllWarnings();
    EXPECT_NE(AllWarnings().find("koAASFileLocal::Load: tree depth = 130"), std::string::npos)
        << AllWarnings();
    EXPECT_EQ(file->MaxTreeDepth(), 130);
    aasTrace_s trace;
    // Every crossing leaves a part of the trace pending on a stack of fixed size. The 130
    // crossings here exceed it, and the error surfaces as a koException instead of a write past
    // the end. The chain of 100 below stays within it.
    EXPECT_THROW(file->Trace(trace, koVec3(0, 0, 0), koVec3(300, 0, 0)), koException);
    // Must be fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(services.common.errors.empty());
    EXPECT_EQ(services.common.errors.back(), "koAASFileLocal::Trace: stack overflow\n");
    // A shallower chain fits the stack.
    std::unique_ptr<koAASFileLocal> shallow = LoadText(ChainFile(100));
    ASSERT_NE(shallow, nullptr);
    EXPECT_FALSE(shallow->Trace(trace, koVec3(0, 0, 0), koVec3(300, 0, 0)));
}

TEST_F(AASFileTest, WriteReadWrite) {
    std::unique_ptr<koAASFileLocal> file = LoadFixture();
    // The flag and the feature are set so that the test can show below that the written text does
    // not carry them.
    file->settings.generateTacticalFeatures = true;
    aasFeature_s feature = {};
    file->AppendFeature(feature);
    services.common.Clear();
    ASSERT_TRUE(file->Write("out1.aas", 1234));
    EXPECT_EQ(services.common.printed, "[Write AAS]\nwriting out1.aas\ndone.\n");
    const std::string first = services.files.files["out1.aas"];
    // The 22 characters are the whole header: 14 for the name and quoted version, two line ends,
    // four digits and two more line ends. The number is the CRC passed to Write, not one kept from
    // loading.
    EXPECT_EQ(first.compare(0, 22, "TolvAAS \"1.08\"\n\n1234\n\n"), 0) << first.substr(0, 40);
    // Links are written in chain order, so the special one, type 4096, comes first although the
    // fixture listed it last. Its dictionary follows as a block, and the last two values of the
    // area are written as 0.
    EXPECT_NE(first.find("\t1 ( 1 0 0 2 3 4 0 0 ) 2 {\n"
                         "\t\t4096 2 (-1 1 0) (1 1 0) 0 0\n\t\t{\n\t\t\t\"name\" \"door\"\n\t\t}\n\n"
                         "\t\t2 2 (-1 0 0) (1 0 0) 3 7\n\t}\n"),
              std::string::npos)
        << first;
    // A zero plane distance has to appear as 0 and not as -0, and gravity is put together again
    // from its length and direction.
    EXPECT_NE(first.find("\t1 ( -1 0 0 0 )\n"), std::string::npos);
    EXPECT_NE(first.find("\tgravity = (0 0 -800)\n"), std::string::npos);

    services.files.files["test.aas"] = first;
    koAASFileLocal second;
    ASSERT_TRUE(second.Load("test.aas", 1234));
    // What a round trip loses: value6 and value7, the tactical flag and the
    // features; each area's links come back in reverse.
    EXPECT_EQ(second.areas[1].value6, 0);
    EXPECT_EQ(second.areas[1].value4, 3);
    EXPECT_FALSE(second.settings.generateTacticalFeatures);
    EXPECT_EQ(second.features.Num(), 0);
    EXPECT_EQ(second.areas[1].reach->travelType, 2);
    EXPECT_EQ(second.planes.Num(), file->planes.Num());
    EXPECT_EQ(second.faces.Num(), file->faces.Num());
    EXPECT_EQ(second.nodes.Num(), file->nodes.Num());
    EXPECT_EQ(second.clusters[1].numReachableAreas, 2);

    ASSERT_TRUE(second.Write("out2.aas", 1234));
    const std::string secondText = services.files.files["out2.aas"];
    EXPECT_NE(secondText, first);
    services.files.files["test.aas"] = secondText;
    koAASFileLocal third;
    ASSERT_TRUE(third.Load("test.aas", 0));
    ASSERT_TRUE(third.Write("out3.aas", 1234));
    // Loading puts each new link at the head of its area's chain, so every round trip reverses the
    // order. The second text therefore differs from the first, and the third, after two reversals,
    // matches it byte for byte.
    EXPECT_EQ(services.files.files["out3.aas"], first);
}

// The lists compared for the optimiser.
std::string GeometryOf(const koAASFileLocal& f) {
    // Turns the lists into one string so that a single comparison covers contents, order and
    // numbering. Vertices show x and y alone. Faces show plane, flags, first edge and edge count;
    // links show their edge, since the optimiser renumbers edges.
    std::ostringstream s;
    for (int i = 0; i < f.vertices.Num(); i++)
        s << "v" << f.vertices[i].x << "," << f.vertices[i].y << " ";
    for (int i = 0; i < f.edges.Num(); i++)
        s << "e" << f.edges[i].vertexNum[0] << "," << f.edges[i].vertexNum[1] << " ";
    for (int i = 0; i < f.edgeIndex.Num(); i++)
        s << "ei" << f.edgeIndex[i] << " ";
    for (int i = 0; i < f.faces.Num(); i++)
        s << "f" << f.faces[i].planeNum << "," << f.faces[i].flags << "," << f.faces[i].firstEdge << ","
          << f.faces[i].numEdges << " ";
    for (int i = 0; i < f.faceIndex.Num(); i++)
        s << "fi" << f.faceIndex[i] << " ";
    for (int i = 0; i < f.areas.Num(); i++) {
        s << "a" << f.areas[i].firstFace << "," << f.areas[i].numFaces;
        for (const koReachability* r = f.areas[i].reach; r != nullptr; r = r->next)
            s << ",r" << r->edgeNum;
        s << " ";
    }
    return s.str();
}

TEST_F(AASFileTest, OptimizeKeepsWhatNavigationUses) {
    std::unique_ptr<koAASFileLocal> file = LoadFixture();
    file->Optimize();
    // Faces in order of first use (1, 3, 2); face 3 is shared, seen from
    // both sides; the link on a dropped edge keeps edge 0.
    EXPECT_EQ(GeometryOf(*file),
              "v-8,-8 v-8,8 v-1,8 v-1,-8 v1,-8 v1,8 v8,8 v8,-8 "
              "e0,0 e0,1 e1,2 e2,3 e3,0 e4,5 e5,6 e6,7 e7,4 "
              "ei1 ei2 ei3 ei4 ei5 ei6 ei7 ei8 "
              "f0,0,0,0 f2,4,0,4 f0,0,0,0 f2,4,4,4 "
              "fi1 fi2 fi3 fi-2 "
              "a0,0 a0,2,r0,r3 a2,2,r3 ");
    // A second run must change nothing, since the first has already put the lists in order of use.
    const std::string once = GeometryOf(*file);
    file->Optimize();
    EXPECT_EQ(GeometryOf(*file), once);

    // Faces without either flag lose their edges, and so do the vertices
    // only those edges used; an edge shared in reverse is copied once.
    std::unique_ptr<koAASFileLocal> shared = LoadText(
        "TolvAAS \"1.08\" 0 planes 2 { 0 ( 0 0 1 0 ) 1 ( 0 0 -1 0 ) }"
        "vertices 4 { 0 ( 0 0 0 ) 1 ( 1 0 0 ) 2 ( 0 1 0 ) 3 ( 5 5 5 ) }"
        "edges 4 { 0 ( 0 0 ) 1 ( 0 1 ) 2 ( 1 2 ) 3 ( 2 3 ) }"
        "edgeIndex 4 { 0 ( 1 ) 1 ( 2 ) 2 ( -2 ) 3 ( 3 ) }"
        "faces 3 { 0 ( 0 0 0 0 0 0 ) 1 ( 0 2 0 0 0 2 ) 2 ( 0 1 0 0 2 2 ) }"
        "faceIndex 2 { 0 ( 2 ) 1 ( 1 ) }"
        "areas 2 { 0 ( 0 0 0 0 0 0 0 0 ) 0 { } 1 ( 1 0 0 2 0 0 0 0 ) 1 { 1 0 (0 0 0) (0 0 0) -3 0 } }");
    ASSERT_NE(shared, nullptr) << AllWarnings();
    shared->Optimize();
    // Area 1 names old face 2 first, so it becomes face 1; its flags are 1 and it loses its edges.
    // Old face 1 has flag 2 and keeps edges 1 and 2. Edge 3 goes, vertex 3 at (5, 5) goes with it,
    // and the link that used edge -3 now has edge 0.
    EXPECT_EQ(GeometryOf(*shared),
              "v0,0 v1,0 v0,1 e0,0 e0,1 e1,2 ei1 ei2 f0,0,0,0 f0,1,0,0 f0,2,0,2 fi1 fi2 a0,0 a0,2,r0 ");
    // Each new list was sized once to the old count (entry 0 of edges and
    // faces included), which the memory report counts.
    EXPECT_EQ(shared->vertices.NumAllocated(), 4);
    EXPECT_EQ(shared->edges.NumAllocated(), 4);
    EXPECT_EQ(shared->edgeIndex.NumAllocated(), 4);
    EXPECT_EQ(shared->faces.NumAllocated(), 3);
    EXPECT_EQ(shared->faceIndex.NumAllocated(), 2);
}

TEST_F(AASFileTest, NoFacesOptimisesToTheZeroEntries) {
    std::unique_ptr<koAASFileLocal> file =
        LoadText("TolvAAS \"1.08\" 0 areas 2 { 0 ( 0 0 0 0 0 0 0 0 ) 0 { } 1 ( 1 0 0 0 0 0 0 0 ) 0 { } }");
    ASSERT_NE(file, nullptr);
    file->Optimize();
    // The input has neither edges nor faces, yet the result has an entry 0 in each list. Those
    // entries are reserved, because a sign can't mark the direction of number 0.
    EXPECT_EQ(GeometryOf(*file), "e0,0 f0,0,0,0 a0,0 a0,0 ");
}

TEST_F(AASFileTest, MalformedFilesAreRefused) {
    // Most cases spoil one record of the good file with the first number past its list: faces use
    // planes 0 to 3, so 4 is refused, and the edge index has 8 entries, so a face taking 4 from
    // entry 5 runs past the end. References are checked by magnitude, so -9 fails as edge 9 would.
    // The cycle case points node 2 back at node 1.
    const std::string good = ReadFixture("two_areas.aas");
    struct Case {
        const char* what;
        std::string text;
        const char* warning;
    } cases[] = {
        {"magic", "NotAAS 1.08 0", "Not an AAS file: 'test.aas'"},
        {"no version", "TolvAAS", "AAS file 'test.aas' has no version"},
        {"version", "TolvAAS 1.09 0", "AAS file 'test.aas' has version 1.09 instead of 1.08"},
        {"no crc", "TolvAAS \"1.08\"", "AAS file 'test.aas' has no map file CRC"},
        {"bad token", good + "\nbogus", "koAASFileLocal::Load: bad token \"bogus\""},
        {"count beyond the text", "TolvAAS \"1.08\" 0 planes 2000000000 { 0 ( 1 0 0 0 ) }", "does not fit"},
        {"reach count beyond the text", Replace(good, ") 1 {\n\t\t1 1", ") 900000 {\n\t\t1 1"),
         "does not fit"},
        {"one node", "TolvAAS \"1.08\" 0 nodes 1 { 0 ( 0 0 0 ) }", ""},
        {"node cycle", Replace(good, "2 ( 2 -2 0 )", "2 ( 2 -2 1 )"), "reached twice"},
        {"node child", Replace(good, "2 ( 2 -2 0 )", "2 ( 2 -2 3 )"), "node 2 has child 3"},
        {"node area", Replace(good, "2 ( 2 -2 0 )", "2 ( 2 -3 0 )"), "node 2 has child -3"},
        {"node plane", Replace(good, "2 ( 2 -2 0 )", "2 ( 9 -2 0 )"), "node 2 uses plane 9"},
        {"edge vertex", Replace(good, "8 ( 7 4 )", "8 ( 8 4 )"), "edge 8 uses vertex 8"},
        {"edge index", Replace(good, "7 ( 8 )", "7 ( -9 )"), "names edge -9"},
        {"face range", Replace(good, "2 ( 2 4 0 0 4 4 )", "2 ( 2 4 0 0 5 4 )"), "face 2 takes"},
        {"face plane", Replace(good, "2 ( 2 4 0 0 4 4 )", "2 ( 4 4 0 0 4 4 )"), "face 2 uses plane 4"},
        {"face index", Replace(good, "3 ( -3 )", "3 ( -4 )"), "names face -4"},
        {"area range", Replace(good, "2 ( 65 2 2 2", "2 ( 65 2 3 2"), "area 2 takes"},
        {"toAreaNum", Replace(good, "1 1 (1 0 0)", "1 3 (1 0 0)"), "leads to area 3"},
        {"negative toAreaNum", Replace(good, "1 1 (1 0 0)", "1 -1 (1 0 0)"), "leads to area -1"},
        {"fifth box",
         Replace(
             good, "(-24 -24 0)-(24 24 82)",
             std::string(5, ' ') +
                 [] {
                     // The good file holds one box, and five take its place. Four fit, so the
                     // fifth must be refused.
                     std::string boxes;
                     for (int i = 0; i < 5; i++)
                         boxes += "(-1 -1 0)-(1 1 1) ";
                     return boxes;
                 }()),
         "more than 4 bounding boxes"},
        {"repeated section", good + "\nportalIndex 0 { }", "section portalIndex given twice"},
        {"missing close", "TolvAAS \"1.08\" 0 vertices 1 { 0 ( 1 2 3 )", ""},
        {"plane vector", "TolvAAS \"1.08\" 0 planes 1 { 0 1 0 0 0 }", ""},
        {"too deep", ChainFile(AAS_MAX_TREE_DEPTH + 1), "area tree deeper than 4096"},
    };
    for (const Case& c : cases) {
        // Clearing per case keeps a warning from an earlier case from satisfying this one.
        services.common.Clear();
        EXPECT_EQ(LoadText(c.text), nullptr) << c.what;
        EXPECT_NE(AllWarnings().find(c.warning), std::string::npos) << c.what << "\n" << AllWarnings();
    }
}

TEST_F(AASFileTest, ReportedButTolerated) {
    const std::string good = ReadFixture("two_areas.aas");
    // A dictionary value that is not quoted is taken with a report; a
    // wrong closing token in a record is reported and reading goes on.
    std::string text = Replace(good, "\"name\" \"door\"", "\"name\" door");
    text = Replace(text, "7 ( 6 7 )", "7 ( 6 7 ]");
    std::unique_ptr<koAASFileLocal> file = LoadText(text);
    ASSERT_NE(file, nullptr) << AllWarnings();
    EXPECT_STREQ(static_cast<koReachability_Special*>(file->areas[1].reach)->dict.GetText("name"), "door");
    EXPECT_EQ(file->edges[7].vertexNum[1], 7);
    // One report for each of the two edits and no more: the wrong bracket must not throw the
    // reader out of step with the records after it.
    EXPECT_EQ(services.common.warnings.size(), 2u) << AllWarnings();
}

}  // namespace
