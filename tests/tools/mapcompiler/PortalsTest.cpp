/*
 * Runs the portal stages of the map compiler on small brush rooms and on links made by hand. The
 * room tests share one order: entities and brushes first, then BuildTree, FloodEntities from the
 * placed entities, and, where the room is sealed, FillOutside and FloodAreas. Results are read
 * from the tree, from global counters and from the printed text, so exact wording and spacing are
 * part of what is checked. The later tests skip the rooms and work directly on nodes and portals,
 * where a portal is linked into the lists of both nodes it separates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "MapFixture.h"
#include "library/geometry/Winding.h"

namespace {

using PortalsTest = MapCompilerTest;

// Lists a node before its children. A planeNum of -1 marks a leaf, whose children must not be
// followed.
void CollectNodes(node_s* node, std::vector<node_s*>& out) {
    out.push_back(node);
    if (node->planeNum != -1) {
        CollectNodes(node->children[0], out);
        CollectNodes(node->children[1], out);
    }
}

// Every portal must sit in exactly the lists of its two nodes, and only
// leaves (and the outside node) may hold portals once the tree is portalised.
void CheckPortalLinks(tree_s* tree) {
    std::vector<node_s*> nodes;
    CollectNodes(tree->headNode, nodes);
    // The outside node does not hang below headNode, so it is added by hand. Without it, portals
    // on the border of the tree would be seen in one list only and fail the count of two below.
    nodes.push_back(&tree->outsideNode);
    std::map<uPortal_s*, std::vector<node_s*>> seenIn;
    for (node_s* node : nodes) {
        int guard = 0;
        uPortal_s* before = nullptr;
        // A portal has one pair of links for each side, so the index depends on which side this
        // node is: 0 when it is nodes[0], 1 when it is nodes[1]. Using the wrong index would
        // continue in the other node's list.
        for (uPortal_s* p = node->portals; p != nullptr; p = p->next[p->nodes[1] == node ? 1 : 0]) {
            ASSERT_TRUE(p->nodes[0] == node || p->nodes[1] == node) << "portal in a foreign list";
            // A damaged list could run in a circle, so the walk is bounded. A failed ASSERT leaves
            // only this helper; the calling test carries on.
            ASSERT_LT(++guard, 100000) << "cycle in a portal list";
            ASSERT_EQ(p->prev[p->nodes[1] == node ? 1 : 0], before) << "list linked back wrongly";
            before = p;
            seenIn[p].push_back(node);
        }
        if (node->planeNum != -1) {
            EXPECT_EQ(node->portals, nullptr) << "inner node keeps portals";
        }
    }
    // Without at least one portal the loop below would pass without having checked anything.
    ASSERT_FALSE(seenIn.empty());
    for (const auto& entry : seenIn) {
        uPortal_s* p = entry.first;
        ASSERT_EQ(entry.second.size(), 2u);
        // Either order is right, since it depends only on which of the two nodes was collected
        // first.
        EXPECT_TRUE((entry.second[0] == p->nodes[0] && entry.second[1] == p->nodes[1]) ||
                    (entry.second[0] == p->nodes[1] && entry.second[1] == p->nodes[0]));
        EXPECT_NE(p->nodes[0], p->nodes[1]);
        ASSERT_NE(p->winding, nullptr);
        EXPECT_GE(p->winding->GetNumPoints(), 3);
    }
}

// A newline at the end of the text adds no empty last line, so back() is the last line with
// content.
std::vector<std::string> ReadLines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(PortalsTest, SealedRoomFloodsAndFillsTheOutside) {
    MakeEntities(2);
    HollowRoom(Box(0, 0, 0, 128, 128, 128));
    SetOrigin(1, "info_player_start", "64 64 32");
    tree_s* tree = BuildTree();
    CheckPortalLinks(tree);

    EXPECT_TRUE(FloodEntities(tree));
    EXPECT_GT(c_floodedleafs, 0);
    // A distance of 0 means the flood never arrived, which is what makes the room sealed.
    EXPECT_EQ(tree->outsideNode.floodDist, 0);
    EXPECT_EQ(Printed().find("no filling"), std::string::npos);
    FillOutside(&entities[0]);
    EXPECT_GT(c_outside, 0);
    // Filling turns the unreached open leaves solid, so those left inside are exactly the ones the
    // flood visited.
    EXPECT_EQ(c_inside, c_floodedleafs);

    FloodAreas(&entities[0]);
    EXPECT_EQ(entities[0].numAreas, 1);
    EXPECT_EQ(numInterAreaPortals, 0);

    // The 36 faces are the six sides of each of the six wall brushes.
    for (const char* line :
         {"--- FaceBSP ---\n", "   36 faces\n", "----- MakeTreePortals -----\n",
          "----- FilterBrushesIntoTree -----\n", "    6 total brushes\n", "--- FloodEntities ---\n",
          "--- FillOutside ---\n", "--- FloodAreas ---\n", "area 0 has ", "    1 areas\n"}) {
        EXPECT_NE(Printed().find(line), std::string::npos) << line;
    }
    EXPECT_NE(Printed().find(" flooded leafs\n"), std::string::npos);
    EXPECT_NE(Printed().find(" leafs\n"), std::string::npos);
    // A sealed box has no leak file to write.
    dmapGlobals.mapBaseName[0] = '\0';
    LeakFile(tree);
    EXPECT_EQ(Printed().find("--- LeakFile ---"), std::string::npos);
}

// The hole is in the +x wall, 48 to 80 in both y and z. Entity 1 stands in the room and entity 2
// beyond the wall, so both are connected to the outside, but only the first is reported.
TEST_F(PortalsTest, RoomWithAHoleLeaksAndWritesThePath) {
    MakeEntities(3);
    HollowRoom(Box(0, 0, 0, 128, 128, 128), true, 48, 48, 80, 80);
    SetOrigin(1, "info_player_start", "32 40 24");
    SetOrigin(2, "info_null", "300 64 64");  // outside too: reported no more
    tree_s* tree = BuildTree();
    CheckPortalLinks(tree);

    EXPECT_FALSE(FloodEntities(tree));
    EXPECT_NE(
        Printed().find("Leak on entity # 1\nEntity classname was: info_player_start\nEntity name was: \n"
                       "Entity origin is: 32.000000 40.000000 24.000000\n\n\n"),
        std::string::npos);
    EXPECT_EQ(Printed().find("Leak on entity # 2"), std::string::npos) << "one leak report";
    EXPECT_NE(Printed().find("entity reached from outside -- no filling\n"), std::string::npos);

    const std::string base = ::testing::TempDir() + "tw_leakroom";
    koStr::Copynz(dmapGlobals.mapBaseName, base.c_str(), sizeof(dmapGlobals.mapBaseName));
    LeakFile(tree);
    // The fixture's file system keeps written files in memory under their names; LeakFile adds
    // .lin to mapBaseName.
    const std::vector<std::string> lines = ReadLines(services.files.files[base + ".lin"]);
    ASSERT_GE(lines.size(), 2u);
    // Each step back from the outside lowers the flood distance, so the path
    // is never longer than the distance of the outside.
    EXPECT_LE(static_cast<int>(lines.size()), tree->outsideNode.floodDist);
    EXPECT_NE(Printed().find(va("%5i point linefile\n", static_cast<int>(lines.size()))), std::string::npos);
    // The path runs from the outside inwards and ends at the origin of the entity that leaked.
    EXPECT_EQ(lines.back(), "32.000000 40.000000 24.000000");

    // The first point is the centre of a portal around the tree: on a face of
    // the tree's bounds padded by 8.
    float x, y, z;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "%f %f %f", &x, &y, &z), 3);
    const koVec3 first(x, y, z);
    bool onPadding = false;
    for (int i = 0; i < 3; i++) {
        onPadding |= std::fabs(first[i] - (tree->bounds[0][i] - 8.0f)) < 0.01f ||
                     std::fabs(first[i] - (tree->bounds[1][i] + 8.0f)) < 0.01f;
    }
    EXPECT_TRUE(onPadding) << lines[0];
    // The way out is through the hole in the +x wall.
    bool throughHole = false;
    // The last line is left out because it is the entity's origin and not the centre of a portal.
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%f %f %f", &x, &y, &z), 3);
        // The limits in x include both wall faces, 128 and 144, as a portal of the opening may lie
        // on either of them.
        throughHole |= x >= 128.0f && x <= 144.0f && y > 48.0f && y < 80.0f && z > 48.0f && z < 80.0f;
    }
    EXPECT_TRUE(throughHole);
}

// Each entity is a different case: a light with a light_start key, a noFlood key whose value is
// "0", an entity without an origin, and a point far outside the room. The number in the leak
// message is the entity's index, so it tells which of them started the flood.
TEST_F(PortalsTest, EntitiesThatDoNotFlood) {
    MakeEntities(5);
    HollowRoom(Box(0, 0, 0, 128, 128, 128));
    SetOrigin(1, "light", "64 64 64");
    sources[1]->epairs.Set("light_start", "1");
    SetOrigin(2, "info_null", "64 64 64");
    sources[2]->epairs.Set("noFlood", "0");
    sources[3]->epairs.Set("classname", "func_static");  // no origin
    SetOrigin(4, "info_null", "500 500 500");            // in the void beyond the tree: outside leaf
    tree_s* tree = BuildTree();
    FloodEntities(tree);
    // The one entity placed lies outside the room and reaches the outside.
    EXPECT_NE(Printed().find("Leak on entity # 4"), std::string::npos);
}

TEST_F(PortalsTest, LaterEntityInTheSameLeafIsItsOccupant) {
    MakeEntities(3);
    HollowRoom(Box(0, 0, 0, 128, 128, 128));
    SetOrigin(1, "info_player_start", "60 60 30");
    SetOrigin(2, "Light", "61 61 31");  // not "light": placed like any other entity
    sources[2]->epairs.Set("light_start", "1");
    tree_s* tree = BuildTree();
    EXPECT_TRUE(FloodEntities(tree));
    node_s* leaf = NodeForPoint(tree->headNode, koVec3(60, 60, 30));
    // Both origins must fall in one leaf, or the checks below would say nothing about which entity
    // takes it over.
    ASSERT_EQ(leaf, NodeForPoint(tree->headNode, koVec3(61, 61, 31)));
    EXPECT_EQ(leaf->floodEntity, &entities[2]);
    // The leaf where a flood starts has distance 1, which keeps 0 free to mean not reached. The
    // second entity does not raise it.
    EXPECT_EQ(leaf->floodDist, 1);
}

TEST_F(PortalsTest, NoEntityInTheOpen) {
    MakeEntities(2);
    HollowRoom(Box(0, 0, 0, 128, 128, 128));
    // A point in solid starts no flood, so the result is false although nothing leaked. Only the
    // printed message tells this apart from a leak.
    SetOrigin(1, "info_player_start", "-8 64 64");  // inside the -x wall
    tree_s* tree = BuildTree();
    EXPECT_FALSE(FloodEntities(tree));
    EXPECT_NE(Printed().find("no entities in open -- no filling\n"), std::string::npos);
    EXPECT_NE(Printed().find("    0 flooded leafs\n"), std::string::npos);
}

TEST_F(PortalsTest, VisportalSplitsTwoRoomsIntoTwoAreas) {
    MakeEntities(2);
    // Two rooms, x 0..128 and 144..272, sharing a wall with a door at
    // y 48..80, z 0..64; a thin portal brush stands in the door.
    AddSolid(Box(-16, -16, -16, 288, 144, 0));
    AddSolid(Box(-16, -16, 128, 288, 144, 144));
    AddSolid(Box(-16, -16, 0, 288, 0, 128));
    AddSolid(Box(-16, 128, 0, 288, 144, 128));
    AddSolid(Box(-16, 0, 0, 0, 128, 128));
    AddSolid(Box(272, 0, 0, 288, 128, 128));
    // The dividing wall is three brushes around the door: one on each side of it in y, and one
    // above it from z 64 to 128.
    AddSolid(Box(128, 0, 0, 144, 48, 128));
    AddSolid(Box(128, 80, 0, 144, 128, 128));
    AddSolid(Box(128, 48, 64, 144, 80, 128));
    bspbrush_s* portal = BoxBrush(Box(134, 48, 0, 138, 80, 64), mats.nodraw());
    // Only one face gets the portal material and the rest stay nodraw, so the brush has a single
    // portal side and causes no warning about several.
    portal->sides[0].material = mats.portal();  // the +x face
    portal->contents = DMAP_CONTENTS_AREAPORTAL;
    // The only entity stands in room one, so the entity flood has to pass through this brush to
    // reach room two. If the brush were opaque, room two would count as unreached and be filled.
    portal->opaque = false;
    AddBrush(0, portal);
    SetOrigin(1, "info_player_start", "64 64 32");

    tree_s* tree = BuildTree();
    CheckPortalLinks(tree);
    ASSERT_TRUE(FloodEntities(tree));
    FillOutside(&entities[0]);
    // Side clipping leaves the portal face visible.
    portal->sides[0].visiblePart = portal->sides[0].winding->Copy();

    // The area flood stops at the portal brush where the entity flood went through, and that
    // splits the space in two. Areas are numbered from 0, so the second one prints as area 1.
    FloodAreas(&entities[0]);
    EXPECT_EQ(entities[0].numAreas, 2);
    EXPECT_NE(Printed().find("    2 areas\n"), std::string::npos);
    EXPECT_NE(Printed().find("area 1 has "), std::string::npos);
    ASSERT_EQ(numInterAreaPortals, 1);
    const areaPortalEntry_t& iap = interAreaPortals[0];
    EXPECT_EQ(iap.side, &portal->sides[0]);
    EXPECT_FLOAT_EQ(iap.distanceNear, 100.0f);
    EXPECT_FLOAT_EQ(iap.distanceFar, 200.0f);

    // The positive area lies in front of the side's own plane (+x: room two).
    node_s* roomOne = NodeForPoint(tree->headNode, koVec3(64, 64, 32));
    node_s* roomTwo = NodeForPoint(tree->headNode, koVec3(200, 64, 32));
    // Which room gets which number depends on where the flood starts, so the areas are compared
    // through the nodes and not with fixed numbers.
    EXPECT_NE(roomOne->area, roomTwo->area);
    EXPECT_EQ(iap.positiveArea, roomTwo->area);
    EXPECT_EQ(iap.negativeArea, roomOne->area);
    EXPECT_TRUE(services.common.warnings.empty());
}

// All six faces of the box are visible portal sides, but a brush may keep only one. The side on
// the portal's plane wins, and each of the other five gives a warning and loses its visiblePart.
TEST_F(PortalsTest, SecondPortalSideLosesItsVisiblePart) {
    MakeEntities(1);
    bspbrush_s* b = BoxBrush(Box(0, 0, 0, 8, 8, 8), mats.portal());
    for (int i = 0; i < b->numSides; i++) {
        b->sides[i].visiblePart = b->sides[i].winding->Copy();
    }
    AddBrush(0, b);
    node_s* split = AllocNode();
    // Planes are stored in pairs facing opposite ways whose numbers differ in the lowest bit, so 6
    // would pair with 7. The side must be found from either number of its pair.
    split->planeNum = b->sides[3].planeNum ^ 1;  // the -x face, as the other of its pair
    node_s* leaf = AllocNode();
    leaf->planeNum = -1;
    node_s* other = AllocNode();
    other->planeNum = -1;
    // The leaf holds a copy, yet the side returned below belongs to b, so the search goes from the
    // fragment back to the brush it came from.
    leaf->fragments = CopyBrush(b);
    uPortal_s* p = AllocPortal();
    p->splitNode = split;
    p->winding = b->sides[3].winding->Copy();
    AddPortalToNodes(p, leaf, other);

    EXPECT_EQ(FindSideForPortal(p), &b->sides[3]);
    EXPECT_EQ(services.common.warnings.size(), 5u);
    for (int i = 0; i < b->numSides; i++) {
        EXPECT_EQ(b->sides[i].visiblePart != nullptr, i == 3) << i;
    }
    EXPECT_NE(services.common.warnings[0].find("brush has multiple area portal sides at "),
              std::string::npos);
    // Now only one portal side is left: no more warnings.
    EXPECT_EQ(FindSideForPortal(p), &b->sides[3]);
    EXPECT_EQ(services.common.warnings.size(), 5u);

    // The portal is taken out of both lists before it is freed; otherwise the leaves would keep
    // pointers to released memory.
    RemovePortalFromNode(p, leaf);
    RemovePortalFromNode(p, other);
    FreePortal(p);
    FreeBrushList(leaf->fragments);
    Mem_Free(leaf);
    Mem_Free(other);
    Mem_Free(split);
}

TEST_F(PortalsTest, BrokenLinksAreErrors) {
    node_s* a = AllocNode();
    node_s* b = AllocNode();
    node_s* c = AllocNode();
    uPortal_s* p = AllocPortal();
    AddPortalToNodes(p, a, b);
    // The failed calls must leave the links as they were, since the removals below still expect
    // the portal in the lists of both a and b.
    EXPECT_THROW(AddPortalToNodes(p, a, b), koException);
    EXPECT_EQ(services.common.errors.back(), "AddPortalToNode: allready included");
    EXPECT_THROW(RemovePortalFromNode(p, c), koException);
    EXPECT_EQ(services.common.errors.back(), "RemovePortalFromNode: portal not in leaf");
    RemovePortalFromNode(p, a);
    EXPECT_EQ(a->portals, nullptr);
    // Removal clears only the slot of the node it was called for, so the portal can still be found
    // in b's list.
    EXPECT_EQ(p->nodes[0], nullptr);
    RemovePortalFromNode(p, b);
    EXPECT_EQ(b->portals, nullptr);
    FreePortal(p);
    Mem_Free(a);
    Mem_Free(b);
    Mem_Free(c);
}

// Removal from the head, the middle and the tail of a node's list, through
// either side of the portal, keeps the order of the rest.
TEST_F(PortalsTest, PortalsLeaveAnyPlaceOfAListKeepingTheOrder) {
    node_s* hub = AllocNode();
    std::vector<node_s*> others;
    std::vector<uPortal_s*> portals;
    for (int i = 0; i < 8; i++) {
        others.push_back(AllocNode());
        portals.push_back(AllocPortal());
        // the hub is the front of even portals and the back of odd ones
        if (i % 2 == 0) {
            AddPortalToNodes(portals.back(), hub, others.back());
        } else {
            AddPortalToNodes(portals.back(), others.back(), hub);
        }
    }
    // New portals go in at the head, so the hub's list starts as 7, 6, 5, 4, 3, 2, 1, 0.
    std::vector<uPortal_s*> expected(portals.rbegin(), portals.rend());  // newest first
    const auto listed = [&] {
        std::vector<uPortal_s*> order;
        uPortal_s* before = nullptr;
        // The size limit ends the walk if a wrong link makes the list circular.
        for (uPortal_s* p = hub->portals; p != nullptr && order.size() < 20;
             p = p->next[p->nodes[1] == hub]) {
            EXPECT_EQ(p->prev[p->nodes[1] == hub], before);
            before = p;
            order.push_back(p);
        }
        return order;
    };
    // After 3, 7 and 0 are gone the list is 6, 5, 4, 2, 1. Taking out 5 and then 4 removes
    // neighbours one after the other, leaving 6, 2, 1.
    for (int removed : {3, 7, 0, 5, 4}) {  // middle, head, tail, ...
        RemovePortalFromNode(portals[size_t(removed)], hub);
        expected.erase(std::find(expected.begin(), expected.end(), portals[size_t(removed)]));
        EXPECT_EQ(listed(), expected) << removed;
        // The hub was nodes[0] of even portals and nodes[1] of odd ones, so the remainder picks
        // the slot that must now be empty.
        EXPECT_EQ(portals[size_t(removed)]->nodes[removed % 2], nullptr);
        // the other side's list still holds it alone
        EXPECT_EQ(others[size_t(removed)]->portals, portals[size_t(removed)]);
    }
    uPortal_s* again = portals[3];
    EXPECT_THROW(RemovePortalFromNode(again, hub), koException);
    EXPECT_EQ(services.common.errors.back(), "RemovePortalFromNode: portal not in leaf");
    // Portals 0, 3, 4, 5 and 7 hang only on their other node by now, while 1, 2 and 6 are still on
    // both. The null checks let one loop unlink either kind.
    for (size_t i = 0; i < portals.size(); i++) {
        if (portals[i]->nodes[0] != nullptr) {
            RemovePortalFromNode(portals[i], portals[i]->nodes[0]);
        }
        if (portals[i]->nodes[1] != nullptr) {
            RemovePortalFromNode(portals[i], portals[i]->nodes[1]);
        }
        EXPECT_EQ(others[i]->portals, nullptr);
        FreePortal(portals[i]);
        Mem_Free(others[i]);
    }
    EXPECT_EQ(hub->portals, nullptr);
    Mem_Free(hub);
}

// With no faces the head node is itself a leaf. It gets no portals, so CheckPortalLinks, which
// demands at least one, is not used here. The flood has no placed entity to start from and returns
// false.
TEST_F(PortalsTest, TreeOfOneLeaf) {
    MakeEntities(1);
    tree_s* tree = FaceBSP(nullptr);
    entities[0].tree = tree;
    EXPECT_EQ(tree->headNode->planeNum, -1);
    EXPECT_NE(Printed().find("    0 faces\n    1 leafs\n"), std::string::npos);
    MakeTreePortals(tree);
    EXPECT_EQ(tree->headNode->portals, nullptr);
    EXPECT_FALSE(FloodEntities(tree));
}

}  // namespace
