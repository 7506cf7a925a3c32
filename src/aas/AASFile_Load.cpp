// Reading and writing the text form of a navigation file.

#include <climits>
#include <cstdint>
#include <vector>

#include "aas/AASFileLocal.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Lexer.h"
#include "library/ReplacingFile.h"

static const char* const AAS_FILEID = "TolvAAS";
// The version Write puts out, and one of the two that Parse accepts.
static const char* const AAS_FILEVERSION = "1.08";
// Accepted on reading only; after the header both versions go through the same section parsers.
static const char* const AAS_FILEVERSION_OLD = "1.07";

// Fewest characters a record of n numbers can take: each number is one
// character and two numbers need one separator between them.
static int AAS_MinBytes(int numbers) {
    // Five numbers need at least 9 characters, as in "1 2 3 4 5". Brackets are not counted, so the
    // result is a lower bound and a well-formed section is not refused because of it.
    return 2 * numbers - 1;
}

static void AAS_ExpectVector(koLexer& src, koVec3& v) {
    src.ExpectTokenString("(");
    v.x = src.ParseFloat();
    v.y = src.ParseFloat();
    v.z = src.ParseFloat();
    src.ExpectTokenString(")");
}

// Fills a record in the order Reachability_Write puts it out. The owning area and the chain
// pointers are left to the caller. ParseReachabilities doesn't use it, since it must know the
// travel type before it can choose which class to create.
bool Reachability_Read(koLexer& src, koReachability* reach) {
    reach->travelType = src.ParseInt();
    reach->toAreaNum = static_cast<int16_t>(src.ParseInt());
    AAS_ExpectVector(src, reach->start);
    AAS_ExpectVector(src, reach->end);
    reach->edgeNum = src.ParseInt();
    reach->value5 = static_cast<uint16_t>(src.ParseInt());
    return true;
}

// Leaves the line open, because the dictionary block of a special link may still follow; Write
// ends the line.
bool Reachability_Write(koFile* fp, koReachability* reach) {
    fp->WriteFloatString("\t\t%d %d (%f %f %f) (%f %f %f) %d %d", reach->travelType, reach->toAreaNum,
                         reach->start.x, reach->start.y, reach->start.z, reach->end.x, reach->end.y,
                         reach->end.z, reach->edgeNum, reach->value5);
    return true;
}

// Reads quoted pairs up to the closing brace and returns true only when it finds that brace. When
// the text ends first it returns false, and the pairs read so far stay in the dictionary.
bool Reachability_Special_Read(koLexer& src, koReachability_Special* reach, int* keysLeft) {
    src.ExpectTokenString("{");
    koToken key;
    koToken value;
    // found through the filler's index: a link may hold any number of keys
    koDictFiller pairs(reach->dict);
    while (src.ReadToken(&key)) {
        if (key == "}") {
            return true;
        }
        // The closing brace is tested first, so a link that uses up the budget exactly still ends
        // well. With 2 keys left, two keys bring the count to 0, and a third brings it to -1 and
        // is refused. ParseReachabilities recognises this case by the negative count.
        if (keysLeft != nullptr && (*keysLeft)-- <= 0) {
            src.Error("more than %d keys of special reachabilities", AAS_MAX_SPECIAL_KEYS);
            return false;
        }
        // Emptied so that the value of the previous pair can't be carried over to this key.
        value.Empty();
        src.ExpectTokenType(TOKEN_STRING, 0, &value);
        pairs.Set(key.c_str(), value.c_str());
    }
    return false;
}

// Starts with a line break because Reachability_Write left its line open. The block stands after
// the record's numbers, which is where ParseReachabilities looks for it.
bool Reachability_Special_Write(koFile* fp, koReachability_Special* reach) {
    fp->WriteFloatString("\n\t\t{\n");
    for (int i = 0; i < reach->dict.GetNumKeyVals(); i++) {
        const koKeyValue* kv = reach->dict.GetKeyVal(i);
        fp->WriteFloatString("\t\t\t\"%s\" \"%s\"\n", kv->GetKey().c_str(), kv->GetValue().c_str());
    }
    fp->WriteFloatString("\t\t}\n");
    return true;
}

// Run before any memory is reserved, so that a short text can't ask for a huge list. With 100
// characters left and 9 per record, 11 records (99) pass and 12 (108) are refused. Zero and
// negative counts pass, and the callers read no records for them. Outside LoadFromMemory
// textLength is 0, so every positive count is refused.
bool koAASFileLocal::CountFits(koLexer& src, int count, int minRecordBytes) const {
    const int64_t left = static_cast<int64_t>(textLength) - src.GetFileOffset();
    // Multiplied in 64 bits: a count of 2147483647 times 9 would overflow an int.
    if (count > 0 && static_cast<int64_t>(count) * minRecordBytes > left) {
        src.Error("count %d does not fit in the rest of the file", count);
        return false;
    }
    return true;
}

// Reads the count and sizes the list for it; false when the count is more
// than the text can hold.
template <class T>
static bool AAS_BeginSection(const koAASFileLocal& file, koLexer& src, koList<T>& list, int minRecordBytes,
                             bool (koAASFileLocal::*fits)(koLexer&, int, int) const, int& count) {
    count = src.ParseInt();
    // CountFits is private and this is a free function, so the member functions that call it pass
    // a pointer to CountFits.
    if (!(file.*fits)(src, count, minRecordBytes)) {
        return false;
    }
    // An empty section still needs its braces; the callers' loops simply don't run.
    if (count < 1) {
        list.Clear();
    } else {
        // Makes room only: the callers add their records with Append, so a record's number is its
        // place in the list.
        list.Resize(count);
    }
    return src.ExpectTokenString("{") != 0;
}

// Each record holds its number and four plane values, which gives the five numbers of the minimum
// size.
bool koAASFileLocal::ParsePlanes(koLexer& src) {
    int count;
    if (!AAS_BeginSection(*this, src, planes, AAS_MinBytes(5), &koAASFileLocal::CountFits, count)) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        // The written record number is read and dropped, here and in the other sections; the
        // position alone decides the number.
        src.ParseInt();
        float v[4];
        if (!src.Parse1DMatrix(4, v)) {
            return false;
        }
        // The text holds the fourth value with the opposite sign of d: "( 0 0 1 64 )" becomes a
        // plane with d = -64, and Write negates it again to give 64.
        planes.Append(koPlane(v[0], v[1], v[2], -v[3]));
    }
    return src.ExpectTokenString("}") != 0;
}

bool koAASFileLocal::ParseVertices(koLexer& src) {
    int count;
    if (!AAS_BeginSection(*this, src, vertices, AAS_MinBytes(4), &koAASFileLocal::CountFits, count)) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        src.ParseInt();
        koVec3 v;
        // Fills x, y and z as an array of three floats, so koVec3 must keep them next to each
        // other in this order.
        if (!src.Parse1DMatrix(3, &v.x)) {
            return false;
        }
        vertices.Append(v);
    }
    return src.ExpectTokenString("}") != 0;
}

bool koAASFileLocal::ParseEdges(koLexer& src) {
    int count;
    if (!AAS_BeginSection(*this, src, edges, AAS_MinBytes(3), &koAASFileLocal::CountFits, count)) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        src.ParseInt();
        aasEdge_s edge;
        src.ExpectTokenString("(");
        // Not checked against vertices here, because sections may come in any order and the
        // vertices may not be read yet; Validate does it once the whole text is in.
        edge.vertexNum[0] = src.ParseInt();
        edge.vertexNum[1] = src.ParseInt();
        src.ExpectTokenString(")");
        edges.Append(edge);
    }
    return src.ExpectTokenString("}") != 0;
}

// Shared by edgeIndex, faceIndex and portalIndex. Values are kept as they stand, sign included,
// since a negative entry in the first two names an edge or face as well.
bool koAASFileLocal::ParseIndex(koLexer& src, koList<int>& index) {
    int count;
    if (!AAS_BeginSection(*this, src, index, AAS_MinBytes(2), &koAASFileLocal::CountFits, count)) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        src.ParseInt();
        src.ExpectTokenString("(");
        const int value = src.ParseInt();
        src.ExpectTokenString(")");
        index.Append(value);
    }
    return src.ExpectTokenString("}") != 0;
}

bool koAASFileLocal::ParseFaces(koLexer& src) {
    int count;
    if (!AAS_BeginSection(*this, src, faces, AAS_MinBytes(7), &koAASFileLocal::CountFits, count)) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        src.ParseInt();
        aasFace_s face;
        src.ExpectTokenString("(");
        face.planeNum = static_cast<uint16_t>(src.ParseInt());
        face.flags = static_cast<uint16_t>(src.ParseInt());
        face.value2 = static_cast<int16_t>(src.ParseInt());
        face.value3 = static_cast<int16_t>(src.ParseInt());
        // The text gives the first entry before the number of entries, while aasFace_s stores them
        // the other way round.
        face.firstEdge = src.ParseInt();
        face.numEdges = src.ParseInt();
        src.ExpectTokenString(")");
        faces.Append(face);
    }
    return src.ExpectTokenString("}") != 0;
}

// Expects the area to be in the list already, with its contents set, because it writes into
// areas[areaNum] and derives the travel flags from the contents. On failure the links read so far
// stay chained to the area.
bool koAASFileLocal::ParseReachabilities(koLexer& src, int areaNum) {
    const int count = src.ParseInt();
    // The ten numbers are the type, the target area, two points of three values each, the edge and
    // value5, so a link takes at least 19 characters.
    if (!CountFits(src, count, AAS_MinBytes(10))) {
        return false;
    }
    src.ExpectTokenString("{");
    // The reference stays valid through the loop because nothing is appended to areas until this
    // method returns.
    aasArea_s& area = areas[areaNum];
    area.reach = nullptr;
    area.rev_reach = nullptr;
    area.travelFlags = AreaContentsTravelFlags(areaNum);
    for (int j = 0; j < count; j++) {
        // Read into locals first: the travel type decides which class to create, and the
        // dictionary of a special link comes only after all ten numbers.
        const int travelType = src.ParseInt();
        const int toAreaNum = src.ParseInt();
        koVec3 start;
        koVec3 end;
        AAS_ExpectVector(src, start);
        AAS_ExpectVector(src, end);
        const int edgeNum = src.ParseInt();
        const int value5 = src.ParseInt();
        koReachability* reach;
        if (travelType == AAS_TRAVEL_SPECIAL) {
            koReachability_Special* special = new koReachability_Special;
            Reachability_Special_Read(src, special, &specialKeysLeft);
            // Negative only when the key budget of the whole text has run out. The link is not
            // chained yet, so nothing else could free it and it must be deleted here.
            if (specialKeysLeft < 0) {
                delete special;
                return false;
            }
            reach = special;
        } else {
            reach = new koReachability;
        }
        // The common part is filled in the same way for both classes, after the dictionary has
        // been read.
        reach->travelType = travelType;
        reach->toAreaNum = static_cast<int16_t>(toAreaNum);
        reach->start = start;
        reach->end = end;
        reach->edgeNum = edgeNum;
        reach->value5 = static_cast<uint16_t>(value5);
        reach->fromAreaNum = static_cast<int16_t>(areaNum);
        // Links given as A, B, C are chained as C, B, A. Write walks the chain from its head and
        // so puts them out in that order.
        reach->next = area.reach;
        // Chained before the target is checked, so that a refused link belongs to the area and can
        // be freed with the others.
        area.reach = reach;
        // The record holds 16 bits; a link beyond them could only lead to
        // the wrong area.
        if (toAreaNum < 0 || toAreaNum > INT16_MAX) {
            src.Error("reachability of area %d leads to area %d", areaNum, toAreaNum);
            return false;
        }
    }
    src.ExpectTokenString("}");
    return true;
}

bool koAASFileLocal::ParseAreas(koLexer& src) {
    int count;
    // Ten numbers: the record number, eight fields and the count of links.
    if (!AAS_BeginSection(*this, src, areas, AAS_MinBytes(10), &koAASFileLocal::CountFits, count)) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        src.ParseInt();
        // Zeroed first, because the bounds, the center and the extra fields are not in the text.
        aasArea_s area = {};
        src.ExpectTokenString("(");
        area.flags = static_cast<uint16_t>(src.ParseInt());
        area.contents = static_cast<uint16_t>(src.ParseInt());
        area.firstFace = src.ParseInt();
        area.numFaces = src.ParseInt();
        area.value4 = static_cast<int16_t>(src.ParseInt());
        area.value5 = static_cast<int16_t>(src.ParseInt());
        area.value6 = static_cast<int16_t>(src.ParseInt());
        area.value7 = static_cast<int16_t>(src.ParseInt());
        src.ExpectTokenString(")");
        // Must come before ParseReachabilities, which finds the area by its number in the list.
        areas.Append(area);
        if (!ParseReachabilities(src, areas.Num() - 1)) {
            return false;
        }
    }
    if (!src.ExpectTokenString("}")) {
        return false;
    }
    // A link may lead to an area that comes later in the text, so the upper bound can be checked
    // only after the last area. Negative targets were already refused in ParseReachabilities.
    for (int i = 0; i < areas.Num(); i++) {
        for (const koReachability* reach = areas[i].reach; reach != nullptr; reach = reach->next) {
            if (reach->toAreaNum >= areas.Num()) {
                src.Error("reachability of area %d leads to area %d of %d", i, reach->toAreaNum, areas.Num());
                return false;
            }
        }
    }
    // Comes after the check above, when every link is known to lead to an existing area.
    LinkReversedReachability();
    return true;
}

bool koAASFileLocal::ParseNodes(koLexer& src) {
    const int count = src.ParseInt();
    // Node 0 can't be named as a child and the root is node 1, so a section with fewer than two
    // nodes holds no tree. Unlike the other sections, this one is refused when empty.
    if (count < 2) {
        return false;
    }
    if (!CountFits(src, count, AAS_MinBytes(4))) {
        return false;
    }
    if (!src.ExpectTokenString("{")) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        src.ParseInt();
        aasNode_s node;
        src.ExpectTokenString("(");
        node.planeNum = static_cast<uint16_t>(src.ParseInt());
        // Front child first, then back, with the signs described at aasNode_s. Areas and later
        // nodes may still be unread, so the range checks wait for Validate.
        node.children[0] = src.ParseInt();
        node.children[1] = src.ParseInt();
        src.ExpectTokenString(")");
        nodes.Append(node);
    }
    return src.ExpectTokenString("}") != 0;
}

bool koAASFileLocal::ParsePortals(koLexer& src) {
    int count;
    if (!AAS_BeginSection(*this, src, portals, AAS_MinBytes(6), &koAASFileLocal::CountFits, count)) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        src.ParseInt();
        aasPortal_s portal;
        src.ExpectTokenString("(");
        portal.value0 = static_cast<int16_t>(src.ParseInt());
        portal.value1 = static_cast<int16_t>(src.ParseInt());
        portal.value2 = static_cast<int16_t>(src.ParseInt());
        portal.value3 = static_cast<int16_t>(src.ParseInt());
        portal.value4 = static_cast<int16_t>(src.ParseInt());
        // The text has only five values for a portal; this one gets a fixed value so that the
        // record has no unset field.
        portal.extra16 = 0;
        src.ExpectTokenString(")");
        portals.Append(portal);
    }
    return src.ExpectTokenString("}") != 0;
}

bool koAASFileLocal::ParseClusters(koLexer& src) {
    int count;
    if (!AAS_BeginSection(*this, src, clusters, AAS_MinBytes(5), &koAASFileLocal::CountFits, count)) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        src.ParseInt();
        aasCluster_s cluster;
        src.ExpectTokenString("(");
        cluster.value0 = src.ParseInt();
        cluster.numReachableAreas = src.ParseInt();
        // The text gives value2 before value3, the reverse of their order in aasCluster_s.
        cluster.value2 = src.ParseInt();
        cluster.value3 = src.ParseInt();
        src.ExpectTokenString(")");
        clusters.Append(cluster);
    }
    return src.ExpectTokenString("}") != 0;
}

// Reads the same record form as ParseIndex but lets the list grow with each Append instead of
// sizing it first.
bool koAASFileLocal::ParseFeatureIndex(koLexer& src) {
    const int count = src.ParseInt();
    if (!CountFits(src, count, AAS_MinBytes(2))) {
        return false;
    }
    src.ExpectTokenString("{");
    for (int i = 0; i < count; i++) {
        src.ParseInt();
        src.ExpectTokenString("(");
        const int value = src.ParseInt();
        src.ExpectTokenString(")");
        featureIndex.Append(value);
    }
    src.ExpectTokenString("}");
    return true;
}

bool koAASFileLocal::ParseFeatures(koLexer& src) {
    const int count = src.ParseInt();
    // Eight numbers: the record number and value0 to value6.
    if (!CountFits(src, count, AAS_MinBytes(8))) {
        return false;
    }
    src.ExpectTokenString("{");
    for (int i = 0; i < count; i++) {
        src.ParseInt();
        aasFeature_s feature = {};
        src.ExpectTokenString("(");
        // Assigned by name in the order of the text, which differs from the order of the fields in
        // memory.
        feature.value0 = static_cast<int16_t>(src.ParseInt());
        feature.value1 = static_cast<uint8_t>(src.ParseInt());
        feature.value2 = static_cast<uint8_t>(src.ParseInt());
        feature.value3 = static_cast<uint8_t>(src.ParseInt());
        feature.value4 = static_cast<int16_t>(src.ParseInt());
        feature.value5 = static_cast<int16_t>(src.ParseInt());
        feature.value6 = static_cast<int16_t>(src.ParseInt());
        src.ExpectTokenString(")");
        features.Append(feature);
    }
    src.ExpectTokenString("}");
    return true;
}

// Whether the run of num entries from first lies inside a list of count entries. With a count of
// 10, first 8 and num 2 fit (8 + 2 = 10), while num 3 gives 11 and fails. An empty run passes
// whatever first holds, since no entry is followed.
static bool AAS_IndexInRange(int first, int num, int count) {
    if (num == 0) {
        return true;
    }
    // Added in 64 bits, because first near the top of the int range plus num would overflow.
    return num > 0 && first >= 0 && static_cast<int64_t>(first) + num <= count;
}

// With a count of 5, the values -4 to 4 pass and 5 and -5 fail. INT_MIN is ruled out first because
// its negation doesn't fit in an int.
static bool AAS_SignedNumInRange(int value, int count) {
    return value != INT_MIN && (value < 0 ? -value : value) < count;
}

// Runs after the whole text is read, when the order of the sections no longer matters. It goes
// from edges up to areas, then checks the nodes one by one, and last walks the tree. The first
// fault is reported and ends the check.
bool koAASFileLocal::Validate(koLexer& src, int& treeDepth) const {
    treeDepth = 0;
    for (int i = 0; i < edges.Num(); i++) {
        for (int j = 0; j < 2; j++) {
            if (edges[i].vertexNum[j] < 0 || edges[i].vertexNum[j] >= vertices.Num()) {
                src.Error("edge %d uses vertex %d of %d", i, edges[i].vertexNum[j], vertices.Num());
                return false;
            }
        }
    }
    // Entries may be negative, so the number is checked without its sign.
    for (int i = 0; i < edgeIndex.Num(); i++) {
        if (!AAS_SignedNumInRange(edgeIndex[i], edges.Num())) {
            src.Error("edge index %d names edge %d of %d", i, edgeIndex[i], edges.Num());
            return false;
        }
    }
    for (int i = 0; i < faces.Num(); i++) {
        const aasFace_s& face = faces[i];
        if (face.planeNum >= planes.Num()) {
            src.Error("face %d uses plane %d of %d", i, face.planeNum, planes.Num());
            return false;
        }
        // The run is taken from edgeIndex, not from edges; the entries themselves were checked in
        // the loop above.
        if (!AAS_IndexInRange(face.firstEdge, face.numEdges, edgeIndex.Num())) {
            src.Error("face %d takes edge index entries %d to %d of %d", i, face.firstEdge,
                      face.firstEdge + face.numEdges, edgeIndex.Num());
            return false;
        }
    }
    for (int i = 0; i < faceIndex.Num(); i++) {
        if (!AAS_SignedNumInRange(faceIndex[i], faces.Num())) {
            src.Error("face index %d names face %d of %d", i, faceIndex[i], faces.Num());
            return false;
        }
    }
    for (int i = 0; i < areas.Num(); i++) {
        const aasArea_s& area = areas[i];
        if (!AAS_IndexInRange(area.firstFace, area.numFaces, faceIndex.Num())) {
            src.Error("area %d takes face index entries %d to %d of %d", i, area.firstFace,
                      area.firstFace + area.numFaces, faceIndex.Num());
            return false;
        }
    }
    for (int i = 0; i < nodes.Num(); i++) {
        const aasNode_s& node = nodes[i];
        if (node.planeNum >= planes.Num()) {
            src.Error("node %d uses plane %d of %d", i, node.planeNum, planes.Num());
            return false;
        }
        for (int j = 0; j < 2; j++) {
            const int child = node.children[j];
            // A child of 0 is solid space and passes. A child of -3 names area 3 and so needs at
            // least four areas.
            if ((child > 0 && child >= nodes.Num()) ||
                (child < 0 && !AAS_SignedNumInRange(child, areas.Num()))) {
                src.Error("node %d has child %d (%d nodes, %d areas)", i, child, nodes.Num(), areas.Num());
                return false;
            }
        }
    }
    // A text without a nodes section is accepted and has depth 0. The return also keeps the walk
    // below from using entry 1 of a shorter list.
    if (nodes.Num() < 2) {
        return true;
    }
    // Every node may be reached once from the root: a node reached twice
    // would make the walks loop or repeat.
    std::vector<uint8_t> reached(static_cast<size_t>(nodes.Num()), 0);
    // Holds node numbers with their depths. An explicit stack replaces recursion, so a very deep
    // tree in a file can't use up the machine stack here.
    std::vector<std::pair<int, int>> stack;
    // The root has depth 1. Only nodes count, so a root whose children are both areas gives a tree
    // depth of 1.
    stack.emplace_back(1, 1);
    reached[1] = 1;
    while (!stack.empty()) {
        const int nodeNum = stack.back().first;
        const int depth = stack.back().second;
        stack.pop_back();
        if (depth > treeDepth) {
            treeDepth = depth;
            // Depth 4096 still passes, 4097 is refused.
            if (treeDepth > AAS_MAX_TREE_DEPTH) {
                src.Error("area tree deeper than %d", AAS_MAX_TREE_DEPTH);
                return false;
            }
        }
        for (int j = 0; j < 2; j++) {
            const int child = nodes[nodeNum].children[j];
            // An area or solid space ends this branch.
            if (child <= 0) {
                continue;
            }
            // Indexing with child is in range because the loop over the nodes has already checked
            // it. A node that names itself or one of its ancestors is caught here too, so the walk
            // always ends.
            if (reached[child]) {
                src.Error("node %d is reached twice in the area tree", child);
                return false;
            }
            // Marked when pushed, not when popped, so that a second parent is noticed even while
            // the child is still waiting on the stack.
            reached[child] = 1;
            stack.emplace_back(child, depth + 1);
        }
    }
    return true;
}

// Reads the file into memory and hands it to LoadFromMemory. The name is stored first because the
// warnings in Parse use it; it and the number stay set when the load fails.
bool koAASFileLocal::Load(const koStr& fileName, unsigned int mapFileCRC) {
    name = fileName;
    crc = mapFileCRC;
    common->Printf("[Load AAS]\n");
    common->Printf("loading %s\n", name.c_str());

    koFile* fp = fileSystem->OpenFileRead(name.c_str());
    if (fp == nullptr) {
        return false;
    }
    const int length = fp->Length();
    // An empty file or a negative length gives an empty buffer, and Read is not called.
    std::vector<char> text(length > 0 ? static_cast<size_t>(length) : 0);
    int got = length > 0 ? fp->Read(text.data(), length) : 0;
    // A failed read counts as no text, so the length passed on is never negative.
    if (got < 0) {
        got = 0;
    }
    // Taken before CloseFile, after which fp must not be used.
    const koStr fullPath = fp->GetFullPath();
    fileSystem->CloseFile(fp);
    // Passes the number of bytes actually read, which may be less than the file's length.
    return LoadFromMemory(text.data(), got, fullPath.c_str(), mapFileCRC);
}

bool koAASFileLocal::LoadFromMemory(const char* text, int length, const char* sourceName,
                                    unsigned int mapFileCRC) {
    // Lexer errors are turned into warnings, so a bad text makes the load return false instead of
    // stopping the program.
    koLexer src(LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES);
    if (!src.LoadMemory(text, length, sourceName)) {
        return false;
    }
    // Both members must be set before Parse: CountFits measures against the length, and all
    // special links of the text draw on the one key budget.
    textLength = length;
    specialKeysLeft = AAS_MAX_SPECIAL_KEYS;
    const bool ok = Parse(src, mapFileCRC);
    // Reset because the length means something only while this text is being read.
    textLength = 0;
    return ok;
}

// Checks the header, clears the old data, reads the sections in whatever order they come, then
// validates and finishes the areas. Any failure returns false; after Clear, that leaves a partly
// filled object that should not be queried.
bool koAASFileLocal::Parse(koLexer& src, unsigned int mapFileCRC) {
    if (!src.ExpectTokenString(AAS_FILEID)) {
        common->Warning("Not an AAS file: '%s'", name.c_str());
        return false;
    }
    koToken token;
    if (!src.ReadToken(&token)) {
        common->Warning("AAS file '%s' has no version", name.c_str());
        return false;
    }
    if (token != AAS_FILEVERSION && token != AAS_FILEVERSION_OLD) {
        common->Warning("AAS file '%s' has version %s instead of %s", name.c_str(), token.c_str(),
                        AAS_FILEVERSION);
        return false;
    }
    if (!src.ExpectTokenType(TOKEN_NUMBER, NUMBER_INTEGER, &token)) {
        common->Warning("AAS file '%s' has no map file CRC", name.c_str());
        return false;
    }
    const uint32_t fileCRC = static_cast<uint32_t>(token.GetUnsignedLongValue());
    // A mapFileCRC of 0 accepts a file made for any map state; otherwise the two numbers must be
    // equal.
    if (mapFileCRC != 0 && fileCRC != mapFileCRC) {
        common->DPrintf("AAS file '%s' is out of date\n", name.c_str());
        return false;
    }

    // Placed after the header checks, so that a text of the wrong kind, version or map leaves the
    // data already held untouched.
    Clear();

    // The values index sectionNames and seen and choose the case below, so a new section needs an
    // entry at the same place in the names, and a case.
    enum {
        SEC_PLANES,
        SEC_VERTICES,
        SEC_EDGES,
        SEC_EDGEINDEX,
        SEC_FACES,
        SEC_FACEINDEX,
        SEC_AREAS,
        SEC_NODES,
        SEC_PORTALS,
        SEC_PORTALINDEX,
        SEC_CLUSTERS,
        SEC_FEATUREINDEX,
        SEC_FEATURES,
        SEC_COUNT
    };
    static const char* const sectionNames[SEC_COUNT] = {
        "planes", "vertices", "edges",       "edgeIndex", "faces",        "faceIndex", "areas",
        "nodes",  "portals",  "portalIndex", "clusters",  "featureIndex", "features"};
    bool seen[SEC_COUNT] = {};

    // Runs to the end of the text. A section that is left out is not an error here; its list stays
    // as Clear left it.
    while (src.ReadToken(&token)) {
        // Has no count and no place in the section table; the settings object reads its own block.
        if (token == "settings") {
            if (!settings.FromParser(src)) {
                return false;
            }
            continue;
        }
        int section = -1;
        for (int i = 0; i < SEC_COUNT; i++) {
            if (token == sectionNames[i]) {
                section = i;
                break;
            }
        }
        if (section < 0) {
            src.Error("koAASFileLocal::Load: bad token \"%s\"", token.c_str());
            return false;
        }
        // A second copy of a section would append to the first and leave
        // its numbering meaningless.
        if (seen[section]) {
            src.Error("section %s given twice", sectionNames[section]);
            return false;
        }
        seen[section] = true;
        bool ok = false;
        switch (section) {
            case SEC_PLANES:
                ok = ParsePlanes(src);
                break;
            case SEC_VERTICES:
                ok = ParseVertices(src);
                break;
            case SEC_EDGES:
                ok = ParseEdges(src);
                break;
            case SEC_EDGEINDEX:
                ok = ParseIndex(src, edgeIndex);
                break;
            case SEC_FACES:
                ok = ParseFaces(src);
                break;
            case SEC_FACEINDEX:
                ok = ParseIndex(src, faceIndex);
                break;
            case SEC_AREAS:
                ok = ParseAreas(src);
                break;
            case SEC_NODES:
                ok = ParseNodes(src);
                break;
            case SEC_PORTALS:
                ok = ParsePortals(src);
                break;
            case SEC_PORTALINDEX:
                ok = ParseIndex(src, portalIndex);
                break;
            case SEC_CLUSTERS:
                ok = ParseClusters(src);
                break;
            case SEC_FEATUREINDEX:
                ok = ParseFeatureIndex(src);
                break;
            case SEC_FEATURES:
                ok = ParseFeatures(src);
                break;
            // Can't be reached while each section has a case; if one were left out, ok would stay
            // false and the load would fail.
            default:
                break;
        }
        if (!ok) {
            return false;
        }
    }

    int depth;
    // Must pass before FinishAreas, so that the areas are finished only from numbers known to be
    // in range.
    if (!Validate(src, depth)) {
        return false;
    }
    FinishAreas();
    // Only a message: a tree of depth 129 to 4096 still loads, and deeper ones were refused in
    // Validate.
    if (depth > AAS_MAX_TREE_DEPTH_WARNING) {
        src.Error("koAASFileLocal::Load: tree depth = %d", depth);
    }
    common->Printf("done.\n");
    return true;
}

// Writes the sections in the form the parsers read: a name, a count, numbered records in braces.
// The field order of each record must match its parser.
bool koAASFileLocal::Write(const koStr& fileName, unsigned int mapFileCRC) {
    common->Printf("[Write AAS]\n");
    common->Printf("writing %s\n", fileName.c_str());
    name = fileName;
    crc = mapFileCRC;

    // Mends a fault: a failed write left a cut file in place of the whole one.
    koReplacingFile out(name.c_str(), "fs_cdpath");
    koFile* fp = out.File();
    if (fp == nullptr) {
        common->Error("Error opening %s", name.c_str());
    }

    fp->WriteFloatString("%s \"%s\"\n\n", AAS_FILEID, AAS_FILEVERSION);
    // Unsigned, because a value above 2147483647 would come out negative with %d, while Parse
    // reads it back as an unsigned number.
    fp->WriteFloatString("%u\n\n", mapFileCRC);

    fp->WriteFloatString("settings\n");
    settings.WriteToFile(fp);

    fp->WriteFloatString("planes %d {\n", planes.Num());
    for (int i = 0; i < planes.Num(); i++) {
        const koPlane& p = planes[i];
        // Negated to undo the sign change ParsePlanes makes.
        fp->WriteFloatString("\t%d ( %f %f %f %f )\n", i, p.a, p.b, p.c, -p.d);
    }
    fp->WriteFloatString("}\n");

    fp->WriteFloatString("vertices %d {\n", vertices.Num());
    for (int i = 0; i < vertices.Num(); i++) {
        const koVec3& v = vertices[i];
        fp->WriteFloatString("\t%d ( %f %f %f )\n", i, v.x, v.y, v.z);
    }
    fp->WriteFloatString("}\n");

    fp->WriteFloatString("edges %d {\n", edges.Num());
    for (int i = 0; i < edges.Num(); i++) {
        fp->WriteFloatString("\t%d ( %d %d )\n", i, edges[i].vertexNum[0], edges[i].vertexNum[1]);
    }
    fp->WriteFloatString("}\n");

    fp->WriteFloatString("edgeIndex %d {\n", edgeIndex.Num());
    for (int i = 0; i < edgeIndex.Num(); i++) {
        fp->WriteFloatString("\t%d ( %d )\n", i, edgeIndex[i]);
    }
    fp->WriteFloatString("}\n");

    fp->WriteFloatString("faces %d {\n", faces.Num());
    for (int i = 0; i < faces.Num(); i++) {
        const aasFace_s& f = faces[i];
        fp->WriteFloatString("\t%d ( %d %d %d %d %d %d )\n", i, f.planeNum, f.flags, f.value2, f.value3,
                             f.firstEdge, f.numEdges);
    }
    fp->WriteFloatString("}\n");

    fp->WriteFloatString("faceIndex %d {\n", faceIndex.Num());
    for (int i = 0; i < faceIndex.Num(); i++) {
        fp->WriteFloatString("\t%d ( %d )\n", i, faceIndex[i]);
    }
    fp->WriteFloatString("}\n");

    fp->WriteFloatString("areas %d {\n", areas.Num());
    for (int i = 0; i < areas.Num(); i++) {
        const aasArea_s& a = areas[i];
        // The count stands before the links in the text and the chain stores no length, so the
        // chain is walked once to count and again to write.
        int numReach = 0;
        for (const koReachability* reach = a.reach; reach != nullptr; reach = reach->next) {
            numReach++;
        }
        // The two zeros take the places that ParseAreas reads as value6 and value7; the values in
        // memory are not written. The travel flags are left out as well, since the loader derives
        // them from the contents.
        fp->WriteFloatString("\t%d ( %d %d %d %d %d %d %d %d ) %d {\n", i, a.flags, a.contents, a.firstFace,
                             a.numFaces, a.value4, a.value5, 0, 0, numReach);
        for (koReachability* reach = a.reach; reach != nullptr; reach = reach->next) {
            Reachability_Write(fp, reach);
            // The records have no virtual functions, so the travel type is the only sign of the
            // class. The cast holds only if every link of this type was created as
            // koReachability_Special, as ParseReachabilities does.
            if (reach->travelType == AAS_TRAVEL_SPECIAL) {
                Reachability_Special_Write(fp, static_cast<koReachability_Special*>(reach));
            }
            // Ends the line that Reachability_Write left open; after a dictionary block it gives
            // an empty line.
            fp->WriteFloatString("\n");
        }
        fp->WriteFloatString("\t}\n");
    }
    fp->WriteFloatString("}\n");

    fp->WriteFloatString("nodes %d {\n", nodes.Num());
    for (int i = 0; i < nodes.Num(); i++) {
        const aasNode_s& n = nodes[i];
        fp->WriteFloatString("\t%d ( %d %d %d )\n", i, n.planeNum, n.children[0], n.children[1]);
    }
    fp->WriteFloatString("}\n");

    fp->WriteFloatString("portals %d {\n", portals.Num());
    for (int i = 0; i < portals.Num(); i++) {
        const aasPortal_s& p = portals[i];
        fp->WriteFloatString("\t%d ( %d %d %d %d %d )\n", i, p.value0, p.value1, p.value2, p.value3,
                             p.value4);
    }
    fp->WriteFloatString("}\n");

    fp->WriteFloatString("portalIndex %d {\n", portalIndex.Num());
    for (int i = 0; i < portalIndex.Num(); i++) {
        fp->WriteFloatString("\t%d ( %d )\n", i, portalIndex[i]);
    }
    fp->WriteFloatString("}\n");

    fp->WriteFloatString("clusters %d {\n", clusters.Num());
    for (int i = 0; i < clusters.Num(); i++) {
        const aasCluster_s& c = clusters[i];
        // value2 goes out before value3, as ParseClusters expects, although memory holds them the
        // other way round.
        fp->WriteFloatString("\t%d ( %d %d %d %d )\n", i, c.value0, c.numReachableAreas, c.value2, c.value3);
    }
    fp->WriteFloatString("}\n");

    // A failed write is reported here and returned as false; name and crc already hold the new
    // values by then.
    if (!out.CommitOrWarn()) {
        return false;
    }
    common->Printf("done.\n");
    return true;
}
