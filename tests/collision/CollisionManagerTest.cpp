// The collision model manager: loading a map's models (built, written and
// read back), the model table, statistics and the records' accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

#include "collision/CollisionFixture.h"
#include "library/geometry/Winding.h"
#include "support/SlotOf.h"

namespace {

// Runs the collision manager `cm` on small maps held in the fixture's file table and checks the
// text it prints, the files it writes and the records it leaves in its tables. LoadRoom gives a
// test a world model in slot 0 and a crate in slot 1, and the tests that need real models start
// from it. Captured text builds up across calls, so a test clears it just before the call it is
// checking. SortedLines allows two collision files to be compared by their lines regardless of
// order.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Each array lists the operations in the expected table order, and the loop compares entry i with
// slot i + 2. LoadMap must therefore be in slot 2 and PointContents, entry 20, in slot 22. Code
// calling through these interfaces relies on the positions, so a virtual function inserted in the
// middle shifts every later one and fails here.
TEST(CollisionSlotsTest, ManagerAndModelSlotOrder) {
    typedef koCollisionModelManager M;
    const long managerSlots[] = {
        SlotOf(&M::LoadMap),
        SlotOf(&M::AppendMap),
        SlotOf(&M::WillUseAlreadyLoadedCollisionMap),
        SlotOf(&M::FreeMap),
        SlotOf(&M::LoadModel),
        SlotOf(&M::FreeModel),
        SlotOf(&M::ModelFromTrm),
        SlotOf(&M::TrmFromModel),
        SlotOf(&M::Translation),
        SlotOf(&M::Rotation),
        SlotOf(&M::Contents),
        SlotOf(&M::Contacts),
        SlotOf(&M::DebugOutput),
        SlotOf(&M::ContentsName),
        SlotOf(&M::ModelInfo),
        SlotOf(&M::ListModels),
        SlotOf(&M::WriteCollisionModelForMapEntity),
        SlotOf(&M::DrawModel),
        SlotOf(&M::GetNumInlinedProcClipModels),
        SlotOf(&M::GetCollisionModel),
        SlotOf(&M::PointContents),
    };
    for (size_t i = 0; i < sizeof(managerSlots) / sizeof(managerSlots[0]); i++) {
        EXPECT_EQ(managerSlots[i], static_cast<long>(i) + 2) << "koCollisionModelManager operation " << i;
    }
    // The same offset of 2 applies to the model interface: GetName in slot 2, ModelInfo, entry 7,
    // in slot 9.
    typedef koCollisionModel C;
    const long modelSlots[] = {SlotOf(&C::GetName),   SlotOf(&C::GetBounds), SlotOf(&C::GetContents),
                               SlotOf(&C::GetVertex), SlotOf(&C::GetEdge),   SlotOf(&C::GetPolygon),
                               SlotOf(&C::DrawModel), SlotOf(&C::ModelInfo)};
    for (size_t i = 0; i < sizeof(modelSlots) / sizeof(modelSlots[0]); i++) {
        EXPECT_EQ(modelSlots[i], static_cast<long>(i) + 2) << "koCollisionModel operation " << i;
    }
}

class CollisionManagerTest : public koCollisionTest {
protected:
    // The caller owns the returned map and can hand it to LoadMap again. The captured text is
    // cleared after parsing but before loading, so what remains afterwards is the output of the
    // load alone.
    std::unique_ptr<koMapFile> LoadRoom() {
        PutFixture("maps/test/room.map");
        PutFixture("maps/test/room.proc");
        std::unique_ptr<koMapFile> map = ParseMap("maps/test/room.map");
        services.common.printed.clear();
        cm.LoadMap(map.get(), false);
        return map;
    }
};

TEST_F(CollisionManagerTest, RoomIsBuiltWrittenAndThenReadBack) {
    std::unique_ptr<koMapFile> map = LoadRoom();
    // A copy is taken because the captured text is cleared further down, while this text is still
    // being matched and shown in failures.
    const std::string built = Printed();
    EXPECT_NE(built.find("writing maps/test/room.cm\n"), std::string::npos) << built;
    EXPECT_NE(built.find("collision data:\n     2 models\n"), std::string::npos) << built;
    // Counts, sizes and times are matched as digits only, since they depend on the build and the
    // machine. The multiline flag lets ^ and $ match at each line inside the captured text, so
    // every pattern must fit a whole line.
    const char* statistics[] = {"^ *\\d+ vertices \\(\\d+ KB\\)$",
                                "^ *\\d+ edges \\(\\d+ KB\\)$",
                                "^ *\\d+ polygons \\(\\d+ KB\\)$",
                                "^ *\\d+ brushes \\(\\d+ KB\\)$",
                                "^ *\\d+ nodes \\(\\d+ KB\\)$",
                                "^ *\\d+ polygon refs \\(\\d+ KB\\)$",
                                "^ *\\d+ brush refs \\(\\d+ KB\\)$",
                                "^ *\\d+ internal edges$",
                                "^ *\\d+ sharp edges$",
                                "^ *\\d+ contained polygons removed$",
                                "^ *\\d+ polygons merged$",
                                "^ *\\d+ KB total memory used$",
                                "^\\d+ msec to load collision data\\.$"};
    for (const char* line : statistics) {
        EXPECT_TRUE(std::regex_search(built, std::regex(line, std::regex::multiline))) << line << "\n"
                                                                                       << built;
    }
    // An assertion rather than an expectation, because the following lines index both slots.
    ASSERT_EQ(cm.numModels, 2);
    EXPECT_STREQ(cm.models[0]->GetName(), "worldMap");
    EXPECT_STREQ(cm.models[1]->GetName(), "crate");
    // Outward faces of the walls lie in the void; faces pressed against
    // another wall lie inside it.
    EXPECT_GT(cm.models[0]->numRemovedPolygons, 0);
    ASSERT_TRUE(fs.files.count("maps/test/room.cm"));
    // Copied, because this exact text is put back later for the reading pass and compared with
    // what is written from it. The 11 characters checked next are the nine of the header plus two
    // newlines.
    const std::string written = fs.files["maps/test/room.cm"];
    EXPECT_EQ(written.compare(0, 11, "CM \"1.00\"\n\n"), 0) << written.substr(0, 40);

    // The same map again: nothing is rebuilt.
    koCollisionModelLocal* world = cm.models[0];
    services.common.developer = true;
    services.common.printed.clear();
    cm.LoadMap(map.get(), false);
    EXPECT_NE(Printed().find("Using loaded version\n"), std::string::npos) << Printed();
    // The same pointer shows that the model was kept, not replaced by an equal one.
    EXPECT_EQ(cm.models[0], world);

    // After freeing, the file is read instead of building.
    const int polygons = cm.models[0]->numPolygons;
    // Both counts are taken before FreeMap, after which the world model can no longer be asked.
    const int edges = cm.models[0]->numEdges;
    cm.FreeMap(nullptr);
    services.common.printed.clear();
    // The built text is restored under its own path, so the coming load finds a file whose
    // geometry checksum agrees with the map and has no reason to write.
    fs.files["maps/test/room.cm"] = written;
    cm.LoadMap(map.get(), false);
    EXPECT_EQ(Printed().find("writing"), std::string::npos) << Printed();
    EXPECT_NE(Printed().find("collision data:\n     2 models\n"), std::string::npos) << Printed();
    ASSERT_EQ(cm.numModels, 2);
    EXPECT_EQ(cm.models[0]->numPolygons, polygons);
    EXPECT_EQ(cm.models[0]->numEdges, edges);

    // What was read writes out what was built; each record went to the head
    // of its leaf's list as it was read, so a leaf lists them last read first.
    cm.WriteCollisionModelsToFile("maps/test/again", 0, cm.numModels, map->GetGeometryCRC());
    // The name was given without an extension and the writer added .cm. It was also given the
    // map's own checksum; any other value would change the header part and make the sorted
    // comparison fail.
    const std::string again = fs.files["maps/test/again.cm"];
    EXPECT_EQ(SortedLines(again), SortedLines(written));
    // The unsorted texts must differ: reading reverses the order within a leaf, and identical text
    // would mean the records were no longer put at the head of the list.
    EXPECT_NE(again, written);
}

TEST_F(CollisionManagerTest, ModifiedMapIsReloadedAndStaleFileRebuilt) {
    std::unique_ptr<koMapFile> map = LoadRoom();
    services.common.developer = true;
    fs.Put("maps/test/room.map", Fixture("maps/test/room.map"));  // a newer time stamp
    std::unique_ptr<koMapFile> newer = ParseMap("maps/test/room.map");
    // The precondition of the test: with equal file times the manager would keep the loaded
    // version, as in the test above, and never reach the reload.
    ASSERT_NE(newer->GetFileTime(), map->GetFileTime());
    services.common.printed.clear();
    cm.LoadMap(newer.get(), false);
    EXPECT_NE(Printed().find("Reloading modified map\n"), std::string::npos) << Printed();
    // The geometry is the same, so the file written before is still current.
    EXPECT_EQ(Printed().find("writing"), std::string::npos) << Printed();

    // A file of another geometry is out of date and rewritten.
    fs.files["maps/test/room.cm"].replace(fs.files["maps/test/room.cm"].find("\n\n") + 2, 1, "7");
    // The character just changed follows the header's blank line, where the file's geometry
    // checksum is compared with the map's. The map is freed first because otherwise the loaded
    // version would be used and the file would not be looked at.
    cm.FreeMap(nullptr);
    services.common.printed.clear();
    cm.LoadMap(newer.get(), false);
    EXPECT_NE(Printed().find("maps/test/room.cm is out of date\n"), std::string::npos) << Printed();
    EXPECT_NE(Printed().find("writing maps/test/room.cm\n"), std::string::npos) << Printed();
}

TEST_F(CollisionManagerTest, MapWithoutEntitiesWritesNothing) {
    fs.Put("maps/empty.map", "Version 3\n");
    std::unique_ptr<koMapFile> map = ParseMap("maps/empty.map");
    services.common.printed.clear();
    cm.LoadMap(map.get(), false);
    // A map with no models still counts as loaded, and the slot for trace models is set up all the
    // same. That slot sits at index CM_MAX_MODELS, one past the ordinary ones, so this index is
    // valid while the next one and -1 give null.
    EXPECT_EQ(cm.numModels, 0);
    EXPECT_EQ(cm.loaded, 1);
    EXPECT_EQ(Printed(), "");
    EXPECT_EQ(fs.files.count("maps/empty.cm"), 0u);
    ASSERT_NE(cm.GetCollisionModel(CM_MAX_MODELS), nullptr);
    EXPECT_TRUE(cm.models[CM_MAX_MODELS]->isTraceModel);
    EXPECT_EQ(cm.GetCollisionModel(CM_MAX_MODELS + 1), nullptr);
    EXPECT_EQ(cm.GetCollisionModel(-1), nullptr);
}

TEST_F(CollisionManagerTest, ModelFreedThroughItsSlotIsForgotten) {
    std::unique_ptr<koMapFile> map = LoadRoom();
    koCollisionModelLocal* crate = cm.models[1];
    cm.FreeModel(crate);
    EXPECT_EQ(cm.GetCollisionModel(1), nullptr);
    EXPECT_EQ(cm.FindModel("crate"), nullptr);
    // The trace-model model is never freed this way.
    koCollisionModel* trm = cm.GetCollisionModel(CM_MAX_MODELS);
    cm.FreeModel(trm);
    EXPECT_EQ(cm.GetCollisionModel(CM_MAX_MODELS), trm);
    services.common.printed.clear();
    // The listing has to step over the emptied slot 1 and still print the world in slot 0.
    cm.ListModels();
    EXPECT_NE(Printed().find("   0: "), std::string::npos) << Printed();
    EXPECT_EQ(Printed().find("crate"), std::string::npos) << Printed();
    cm.FreeMap(nullptr);  // under the sanitizers a second free of the crate would show here
    EXPECT_EQ(cm.loaded, 0);
}

TEST_F(CollisionManagerTest, ModelsAreFoundByNameInAnyCase) {
    std::unique_ptr<koMapFile> map = LoadRoom();
    // A model already in the table is returned as it is; the comparison of names ignores case.
    EXPECT_EQ(cm.LoadModel(nullptr, "CRATE", false), cm.models[1]);
    EXPECT_EQ(cm.FindModel("WorldMap"), cm.models[0]);
    // No collision file and no render model: nothing, and nothing added.
    EXPECT_EQ(cm.LoadModel(nullptr, "models/missing.lwo", true), nullptr);
    EXPECT_EQ(cm.LoadModel(nullptr, "models/missing.lwo", false), nullptr);
    EXPECT_EQ(cm.numModels, 2);
    // A model file's collision file is tried first, by the same path.
    cm.models[1]->name = "models/box.lwo";
    // The range is first to one past last, so 1, 2 writes just the crate, under its temporary
    // name. Both files thus hold a model called models/box.lwo, which matches the path of the
    // first file but not of the second.
    cm.WriteCollisionModelsToFile("models/box", 1, 2, 0);
    cm.WriteCollisionModelsToFile("models/other", 1, 2, 0);
    // The old name must come back before loading, or the search by name would return slot 1 and
    // the file would not be read.
    cm.models[1]->name = "crate";
    koCollisionModel* box = cm.LoadModel(nullptr, "models/box.lwo", false);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(cm.numModels, 3);
    // The room fills slots 0 and 1, so the model read from the file lands in slot 2.
    EXPECT_EQ(cm.GetCollisionModel(2), box);
    EXPECT_EQ(cm.LoadModel(nullptr, "models/BOX.lwo", false), box);
    // A file holding another model appends it, with a warning, and gives nothing.
    services.common.warnings.clear();
    EXPECT_EQ(cm.LoadModel(nullptr, "models/other.lwo", false), nullptr);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_NE(
        services.common.warnings[0].find("collision file for 'models/other.lwo' contains different model"),
        std::string::npos);
}

TEST_F(CollisionManagerTest, InfoAndListing) {
    std::unique_ptr<koMapFile> map = LoadRoom();
    services.common.printed.clear();
    // An index of -1 asks for the totals of all models, while an index equal to the number loaded
    // is already out of range.
    cm.ModelInfo(-1);
    EXPECT_EQ(Printed().compare(0, 17, "models loaded: 2\n"), 0) << Printed();
    services.common.printed.clear();
    cm.ModelInfo(1);
    EXPECT_EQ(Printed().compare(0, 24, "collision model 1: crate"), 0) << Printed();
    services.common.printed.clear();
    cm.ModelInfo(2);
    EXPECT_EQ(Printed(), "invalid collision model index 2 (loaded: 2)\n");

    // Chosen to show that kilobytes are cut off, not rounded: 2047 bytes print as 1 KB, and the
    // sum of 5119 bytes as 4 KB, not 5.
    cm.models[0]->usedMemory = 3072;
    cm.models[1]->usedMemory = 2047;
    services.common.printed.clear();
    cm.ListModels();
    EXPECT_EQ(Printed(), "   0:     3 KB   worldMap\n   1:     1 KB   crate\n   4 KB in 2 models\n");
}

TEST_F(CollisionManagerTest, AccessorsCheckTheirNumbers) {
    std::unique_ptr<koMapFile> map = LoadRoom();
    koCollisionModelLocal* crate = cm.models[1];
    koVec3 p, s, e, s2, e2;
    services.common.printed.clear();
    EXPECT_FALSE(crate->GetVertex(-1, p));
    EXPECT_FALSE(crate->GetVertex(crate->numVertices, p));
    EXPECT_TRUE(crate->GetVertex(crate->numVertices - 1, p));
    EXPECT_NE(Printed().find("koCollisionModelManagerLocal::GetModelVertex: invalid vertex number\n"),
              std::string::npos);
    EXPECT_TRUE(crate->GetEdge(5, s, e));
    // A negative number names the same edge, and the accessor returns its ends in the stored
    // order, not swapped.
    EXPECT_TRUE(crate->GetEdge(-5, s2, e2));
    EXPECT_EQ(s, s2);
    EXPECT_EQ(e, e2);
    EXPECT_TRUE(crate->GetEdge(0, s, e));
    EXPECT_FALSE(crate->GetEdge(crate->numEdges, s, e));
    // The smallest int has no positive counterpart, so negating it overflows; a range check made
    // only after taking the absolute value could not be relied on. It is written as a subtraction
    // because 2147483648 does not fit an int literal.
    EXPECT_FALSE(crate->GetEdge(-2147483647 - 1, s, e));

    // Polygon tokens are small numbers per model, each naming one polygon.
    ASSERT_EQ(crate->numTokens, crate->numPolygons);
    for (int token = 0; token < crate->numTokens; token++) {
        koFixedWinding w;
        ASSERT_TRUE(crate->GetPolygon(token, w));
        // The token is the index into polygonTable, so the winding can be compared with the record
        // it came from.
        const cm_polygon_s* poly = crate->polygonTable[token];
        ASSERT_EQ(w.GetNumPoints(), poly->numEdges);
        for (int i = 0; i < poly->numEdges; i++) {
            // Point i of the winding is the vertex where the polygon's edge i starts, so the
            // points follow the order of the edges.
            EXPECT_EQ(w[i].ToVec3(), crate->vertices[crate->EdgeStart(poly->edges[i])].point);
        }
    }
    koFixedWinding w;
    EXPECT_FALSE(crate->GetPolygon(crate->numTokens, w));
    EXPECT_FALSE(crate->GetPolygon(-1, w));
}

TEST_F(CollisionManagerTest, MissingTraceModelMaterialIsFatal) {
    fs.Remove("materials/collision.mtr");
    // Declarations already parsed would still include the material, so they are shut down and
    // started again once its file is gone.
    decls.Shutdown();
    Start();
    fs.Put("maps/empty.map", "Version 3\n");
    std::unique_ptr<koMapFile> map = ParseMap("maps/empty.map");
    EXPECT_THROW(cm.LoadMap(map.get(), false), koTestFatalError);
    ASSERT_EQ(services.common.fatals.size(), 1u);
    EXPECT_EQ(services.common.fatals[0], "_tracemodel material not found");
    // The load was cut short by the exception, and FreeMap has to cope with the state it left
    // behind.
    cm.FreeMap(nullptr);
}

TEST_F(CollisionManagerTest, ContentsNames) {
    // Names are separated by commas, with spaces allowed, and their bits are combined: solid is 1
    // and playerclip 8, giving 9. Case is ignored, and an unknown name adds nothing.
    EXPECT_EQ(cm.ContentsFromString("solid, playerclip"), 9);
    EXPECT_EQ(cm.ContentsFromString("Water"), 4);
    EXPECT_EQ(cm.ContentsFromString("none"), 0);
    EXPECT_EQ(cm.ContentsFromString("solid,nothing"), 1);
    EXPECT_EQ(cm.ContentsFromString(""), 0);
    EXPECT_STREQ(cm.StringFromContents(9), "solid,playerclip");
    EXPECT_STREQ(cm.StringFromContents(0), "");
    EXPECT_STREQ(cm.StringFromContents(0x10000000), "");
    // With all bits set, the names cover the low 28 bits. The round trip loses the top four, which
    // have no name, just as 0x10000000 above gives an empty string.
    EXPECT_EQ(cm.ContentsFromString(cm.StringFromContents(-1)), 0x0fffffff);
    // The list is read with no lexer options: a stray quote is the lexer's error.
    services.common.errors.clear();
    EXPECT_THROW(cm.ContentsFromString("solid,\"water"), koException);
    ASSERT_EQ(services.common.errors.size(), 1u);
    EXPECT_EQ(services.common.errors[0], "file ContentsFromString, line 1: missing trailing quote");
}

}  // namespace
