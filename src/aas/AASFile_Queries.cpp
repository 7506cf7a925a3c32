// Geometric questions a loaded navigation file answers. None allocates.

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "aas/AASFileLocal.h"
#include "framework/Common.h"

// The number must not be negative; unlike EdgeBounds, no sign is stripped before the lookup.
koVec3 koAASFileLocal::EdgeCenter(int edgeNum) const {
    const aasEdge_s& edge = edges[edgeNum];
    return (vertices[edge.vertexNum[0]] + vertices[edge.vertexNum[1]]) * 0.5f;
}

// Averages the first corner of each edge in the direction the face walks it. A negative edge entry
// is walked backwards, so its first corner is vertexNum[1]; that way a closed outline counts each
// corner once. A face without edges gives the origin.
koVec3 koAASFileLocal::FaceCenter(int faceNum) const {
    const aasFace_s& face = faces[faceNum];
    koVec3 center(0.0f, 0.0f, 0.0f);
    if (face.numEdges <= 0) {
        return center;
    }
    for (int i = 0; i < face.numEdges; i++) {
        const int edgeNum = edgeIndex[face.firstEdge + i];
        const aasEdge_s& edge = edges[std::abs(edgeNum)];
        center += vertices[edge.vertexNum[edgeNum < 0 ? 1 : 0]];
    }
    center *= 1.0f / static_cast<float>(face.numEdges);
    return center;
}

koVec3 koAASFileLocal::AreaCenter(int areaNum) const {
    const aasArea_s& area = areas[areaNum];
    koVec3 center(0.0f, 0.0f, 0.0f);
    if (area.numFaces <= 0) {
        return center;
    }
    for (int i = 0; i < area.numFaces; i++) {
        center += FaceCenter(std::abs(faceIndex[area.firstFace + i]));
    }
    center *= 1.0f / static_cast<float>(area.numFaces);
    return center;
}

koBounds koAASFileLocal::EdgeBounds(int edgeNum) const {
    const aasEdge_s& edge = edges[std::abs(edgeNum)];
    koBounds bounds;
    bounds.Clear();
    bounds.AddPoint(vertices[edge.vertexNum[0]]);
    bounds.AddPoint(vertices[edge.vertexNum[1]]);
    return bounds;
}

koBounds koAASFileLocal::FaceBounds(int faceNum) const {
    const aasFace_s& face = faces[faceNum];
    koBounds bounds;
    bounds.Clear();
    for (int i = 0; i < face.numEdges; i++) {
        const int edgeNum = edgeIndex[face.firstEdge + i];
        const aasEdge_s& edge = edges[std::abs(edgeNum)];
        bounds.AddPoint(vertices[edge.vertexNum[edgeNum < 0 ? 1 : 0]]);
    }
    return bounds;
}

koBounds koAASFileLocal::AreaBounds(int areaNum) const {
    const aasArea_s& area = areas[areaNum];
    koBounds bounds;
    bounds.Clear();
    for (int i = 0; i < area.numFaces; i++) {
        bounds += FaceBounds(std::abs(faceIndex[area.firstFace + i]));
    }
    return bounds;
}

// A positive child is another node, a negative one is an area with its sign flipped, and 0 is
// solid, so a child of -5 ends the walk with area 5. Solid space, a node number past the list and
// a walk out of steps all return 0.
int koAASFileLocal::PointAreaNum(const koVec3& origin) const {
    const int numNodes = nodes.Num();
    int nodeNum = 1;
    // A loaded tree has no cycles; the step count only guards a tree put
    // together by hand.
    for (int steps = 0; nodeNum > 0 && nodeNum < numNodes && steps < numNodes; steps++) {
        const aasNode_s& node = nodes[nodeNum];
        const float dist = planes[node.planeNum].Distance(origin);
        nodeNum = node.children[dist < 0.0f ? 1 : 0];
    }
    if (nodeNum < 0) {
        return -nodeNum;
    }
    return 0;
}

// One shared bit in areaFlags is enough to pass that test, and one shared bit in
// excludeTravelFlags is enough to fail. Passing 0 as areaFlags refuses every area.
bool koAASFileLocal::AreaAcceptable(int areaNum, int areaFlags, int excludeTravelFlags) const {
    const aasArea_s& area = areas[areaNum];
    return (area.flags & areaFlags) != 0 && (area.travelFlags & excludeTravelFlags) == 0;
}

// Loops rather than recursing, despite the suffix, and returns the first acceptable area in tree
// order, which need not be the nearest. If node 1 is crossed with children 2 and -3, node 2 is
// stacked, area 3 is tested, and node 2 is popped only if that is refused.
int koAASFileLocal::BoundsReachableAreaNum_r(int nodeNum, const koBounds& bounds, int areaFlags,
                                             int excludeTravelFlags) const {
    // Crossing nodes search their back side first; the front sides still to
    // search wait on this stack, which a loaded tree's depth bounds.
    int pending[AAS_MAX_TREE_DEPTH + 1];
    int numPending = 0;
    const int numNodes = nodes.Num();
    for (;;) {
        while (nodeNum > 0) {
            if (nodeNum >= numNodes) {
                nodeNum = 0;
                break;
            }
            const aasNode_s& node = nodes[nodeNum];
            const int side = bounds.PlaneSide(planes[node.planeNum], 0.1f);
            if (side == PS_BACK) {
                nodeNum = node.children[1];
            } else if (side == PS_FRONT) {
                nodeNum = node.children[0];
            } else {
                // With the stack full, neither side of this node is searched, which keeps the
                // write below inside the array.
                if (numPending >= AAS_MAX_TREE_DEPTH) {
                    nodeNum = 0;
                    break;
                }
                pending[numPending++] = node.children[0];
                nodeNum = node.children[1];
            }
        }
        // The range test must come first, as AreaAcceptable indexes the areas directly. Solid,
        // out-of-range and refused leaves all fall through to the next stacked side.
        if (nodeNum < 0 && nodeNum > -areas.Num() &&
            AreaAcceptable(-nodeNum, areaFlags, excludeTravelFlags)) {
            return -nodeNum;
        }
        if (numPending == 0) {
            return 0;
        }
        nodeNum = pending[--numPending];
    }
}

int koAASFileLocal::BoundsReachableAreaNum(const koBounds& bounds, int areaFlags,
                                           int excludeTravelFlags) const {
    return BoundsReachableAreaNum_r(1, bounds, areaFlags, excludeTravelFlags);
}

// Tries ever looser matches: the area holding the point, then, if the point is in solid, the first
// area within 32 units above, then the last area met going 32 units down, then growing boxes
// around the origin. 0 means none was acceptable.
int koAASFileLocal::PointReachableAreaNum(const koVec3& origin, const koBounds& searchBounds, int areaFlags,
                                          int excludeTravelFlags) const {
    int areaList[32];
    koVec3 pointList[32];
    aasTrace_s trace;
    trace.maxAreas = 32;
    trace.getOutOfSolid = 1;
    trace.areas = areaList;
    trace.points = pointList;

    koVec3 start = origin;
    const int areaNum = PointAreaNum(start);
    if (areaNum != 0) {
        if (AreaAcceptable(areaNum, areaFlags, excludeTravelFlags)) {
            return areaNum;
        }
    } else {
        koVec3 end = start;
        end.z += 32.0f;
        Trace(trace, start, end);
        if (trace.numAreas >= 1) {
            if (AreaAcceptable(areaList[0], areaFlags, excludeTravelFlags)) {
                return areaList[0];
            }
            // The area above was refused, so the downward trace starts from where it was entered,
            // one unit higher.
            start = pointList[0];
            start.z += 1.0f;
        }
    }

    koVec3 end = start;
    end.z -= 32.0f;
    Trace(trace, start, end);
    if (trace.lastAreaNum != 0) {
        if (AreaAcceptable(trace.lastAreaNum, areaFlags, excludeTravelFlags)) {
            return trace.lastAreaNum;
        }
        start = trace.endpos;
    }

    // Small boxes come first so that close areas win. A search extent of 48 grows in steps of 4,
    // from 4 to the full 48.
    for (int i = 1; i <= 12; i++) {
        const float frac = static_cast<float>(i) * (1.0f / 12.0f);
        const koBounds bounds(origin + searchBounds[0] * frac, origin + searchBounds[1] * frac);
        const int found = BoundsReachableAreaNum(bounds, areaFlags, excludeTravelFlags);
        if (found != 0 && AreaAcceptable(found, areaFlags, excludeTravelFlags)) {
            return found;
        }
    }
    return 0;
}

void koAASFileLocal::PushPointIntoAreaNum(int areaNum, koVec3& point) const {
    const aasArea_s& area = areas[areaNum];
    for (int i = 0; i < area.numFaces; i++) {
        const int faceNum = faceIndex[area.firstFace + i];
        // Planes lie in opposite pairs, 6 with 7 for instance, and flipping the low bit swaps
        // them. A negative face entry means the area is behind the face, so the other plane of the
        // pair faces inwards.
        const int planeNum = faces[std::abs(faceNum)].planeNum ^ (faceNum < 0 ? 1 : 0);
        // A file with an unpaired last plane has no back side to it.
        if (planeNum >= planes.Num()) {
            continue;
        }
        const koPlane& plane = planes[planeNum];
        const float dist = plane.Distance(point);
        if (dist < 0.0f) {
            point += plane.Normal() * -dist;
        }
    }
}

namespace {

// A piece of the line still to be traced: the node to trace it through and the plane crossed at
// its start, 0 for the whole line.
struct aasTraceStack_t {
    koVec3 start;
    koVec3 end;
    int planeNum;
    int nodeNum;
};

}  // namespace

// Cuts the line at each node plane it crosses and takes the pieces in order from start to end, the
// nearest on top of the stack. True means solid or a blocking area stopped it. False means the
// pieces or the stack ran out, so callers must look at overflow before using the trace.
bool koAASFileLocal::TraceLocal(aasTrace_s& trace, const koVec3& start, const koVec3& end,
                                bool& overflow) const {
    overflow = false;
    aasTraceStack_t stack[AAS_TRACE_STACK];
    int top = 0;

    trace.numAreas = 0;
    trace.lastAreaNum = 0;
    trace.blockingAreaNum = 0;

    stack[0].start = start;
    stack[0].end = end;
    stack[0].planeNum = 0;
    stack[0].nodeNum = 1;
    top = 1;

    const int numNodes = nodes.Num();
    const int numAreas = areas.Num();

    // Ends the trace at the start of the given piece. With no area entered yet, v stays zero and
    // the plane is not flipped. Otherwise the plane of the pair facing against the motion is
    // reported: moving along the normal of plane 4 reports plane 5.
    auto stop = [&](const aasTraceStack_t& entry, int blockingArea) {
        trace.blockingAreaNum = blockingArea;
        koVec3 v(0.0f, 0.0f, 0.0f);
        if (trace.lastAreaNum == 0) {
            trace.fraction = 0.0f;
        } else {
            v = end - start;
            // Mends a fault: a trace from a point to itself divided 0 by 0.
            const float length = v.Length();
            trace.fraction = length > 0.0f ? (entry.start - start).Length() / length : 0.0f;
        }
        trace.endpos = entry.start;
        trace.planeNum = entry.planeNum;
        if (entry.planeNum < planes.Num() && v * planes[entry.planeNum].Normal() > 0.0f) {
            trace.planeNum ^= 1;
        }
    };

    while (top > 0) {
        aasTraceStack_t& entry = stack[top - 1];
        const int nodeNum = entry.nodeNum;

        if (nodeNum < 0) {
            const int areaNum = -nodeNum;
            // Numbers beyond the file count as solid space.
            if (areaNum < numAreas) {
                const aasArea_s& area = areas[areaNum];
                // A blocking area is not recorded, so lastAreaNum still names the area before it.
                if ((area.flags & trace.flags) != 0 || (area.travelFlags & trace.travelFlags) != 0) {
                    stop(entry, areaNum);
                    return true;
                }
                trace.lastAreaNum = areaNum;
                if (trace.numAreas < trace.maxAreas) {
                    if (trace.areas != nullptr) {
                        trace.areas[trace.numAreas] = areaNum;
                    }
                    if (trace.points != nullptr) {
                        trace.points[trace.numAreas] = entry.start;
                    }
                    trace.numAreas++;
                }
                top--;
                continue;
            }
        }

        if (nodeNum <= 0 || nodeNum >= numNodes) {
            stop(entry, 0);
            // Starting in solid, the trace may skip ahead until it meets an area. What stop wrote
            // is then provisional: a later stop or the code after the loop sets the end point
            // again.
            if (trace.lastAreaNum == 0 && trace.getOutOfSolid != 0) {
                top--;
                continue;
            }
            return true;
        }

        const aasNode_s& node = nodes[nodeNum];
        const koPlane& plane = planes[node.planeNum];
        const float front = plane.Distance(entry.start);
        const float back = plane.Distance(entry.end);
        if (front >= -0.1f && back >= -0.1f) {
            entry.nodeNum = node.children[0];
        } else if (front < 0.1f && back < 0.1f) {
            entry.nodeNum = node.children[1];
        } else {
            // One end is now below -0.1 and the other at 0.1 or above, so the divisor is not zero.
            // The cut falls 0.125 short of the plane, on the starting side: from 10 to -10 it is
            // 9.875 / 20 = 0.49375, where the distance is 0.125.
            double frac;
            if (front < 0.0f) {
                frac = (static_cast<double>(front) + 0.125) / (static_cast<double>(front) - back);
            } else {
                frac = (static_cast<double>(front) - 0.125) / (static_cast<double>(front) - back);
            }
            // A start closer than 0.125 gives a negative fraction: 0.11 to -5 yields about -0.003,
            // raised to 0.001 so the cut stays inside the piece.
            if (frac < 0.0) {
                frac = 0.001;
            } else if (frac > 1.0) {
                frac = 0.999;
            }
            // Copied before the entry is overwritten: the entry becomes the far piece, while the
            // near piece goes on top of it and inherits the old start plane.
            const koVec3 s = entry.start;
            const koVec3 e = entry.end;
            const koVec3 mid = s + (e - s) * static_cast<float>(frac);
            const int side = front < 0.0f ? 1 : 0;
            const int planeNum = entry.planeNum;
            entry.start = mid;
            entry.planeNum = node.planeNum;
            entry.nodeNum = node.children[1 - side];
            if (top >= AAS_TRACE_STACK) {
                overflow = true;
                return false;
            }
            stack[top].start = s;
            stack[top].end = mid;
            stack[top].planeNum = planeNum;
            stack[top].nodeNum = node.children[side];
            top++;
        }
        if (top >= AAS_TRACE_STACK) {
            overflow = true;
            return false;
        }
    }

    // All pieces were used up. If only solid was skipped, no area was entered and the trace counts
    // as not having moved.
    if (trace.lastAreaNum != 0) {
        trace.fraction = 1.0f;
        trace.endpos = end;
    } else {
        trace.fraction = 0.0f;
        trace.endpos = start;
    }
    trace.planeNum = 0;
    return false;
}

bool koAASFileLocal::Trace(aasTrace_s& trace, const koVec3& start, const koVec3& end) const {
    bool overflow;
    const bool stopped = TraceLocal(trace, start, end, overflow);
    if (overflow) {
        common->Error("koAASFileLocal::Trace: stack overflow\n");
    }
    return stopped;
}

int koAASFileLocal::AreaContentsTravelFlags(int areaNum) const {
    if (areas[areaNum].contents & AAS_AREACONTENTS_WATER) {
        return AAS_TRAVELFLAG_WATER;
    }
    return AAS_TRAVELFLAG_AIR;
}

// Areas without a goal flag, or with NO_GOAL set, get their plain centre. The others use the mean
// centre of their floor faces alone, dropped to where a downward trace ends.
koVec3 koAASFileLocal::AreaReachableGoal(int areaNum) const {
    const aasArea_s& area = areas[areaNum];
    if (!(area.flags & (AAS_AREAFLAG_GOAL_A | AAS_AREAFLAG_GOAL_B)) || (area.flags & AAS_AREAFLAG_NO_GOAL)) {
        return AreaCenter(areaNum);
    }
    koVec3 center(0.0f, 0.0f, 0.0f);
    int numFloorFaces = 0;
    for (int i = 0; i < area.numFaces; i++) {
        const int faceNum = std::abs(faceIndex[area.firstFace + i]);
        if (faces[faceNum].flags & AAS_FACEFLAG_FLOOR) {
            center += FaceCenter(faceNum);
            numFloorFaces++;
        }
    }
    if (numFloorFaces > 0) {
        center *= 1.0f / static_cast<float>(numFloorFaces);
    }
    center.z += 1.0f;
    koVec3 end = center;
    end.z -= 1024.0f;
    aasTrace_s trace;
    bool overflow;
    // Run while loading: a tree too deep for the trace keeps the raised
    // centre instead of ending the load with an engine error.
    TraceLocal(trace, center, end, overflow);
    if (overflow) {
        return center;
    }
    return trace.endpos;
}

int koAASFileLocal::MaxTreeDepth() const {
    if (nodes.Num() < 2) {
        return 0;
    }
    int depth = 0;
    int maxDepth = 0;
    MaxTreeDepth_r(1, depth, maxDepth);
    return maxDepth;
}

// depth is shared by the whole walk: raised on entry and lowered on exit, so both children start
// from the same value. A node with two leaves gives 1, and a tree deeper than AAS_MAX_TREE_DEPTH
// reports that limit.
void koAASFileLocal::MaxTreeDepth_r(int nodeNum, int& depth, int& maxDepth) const {
    // A path longer than the node count has come back to a node.
    if (nodeNum <= 0 || nodeNum >= nodes.Num() || depth >= nodes.Num() || depth >= AAS_MAX_TREE_DEPTH) {
        return;
    }
    depth++;
    if (depth > maxDepth) {
        maxDepth = depth;
    }
    MaxTreeDepth_r(nodes[nodeNum].children[0], depth, maxDepth);
    MaxTreeDepth_r(nodes[nodeNum].children[1], depth, maxDepth);
    depth--;
}

void koAASFileLocal::ReportRoutingEfficiency() const {
    // 32-bit sums that wrap as the signed sums of the report always did,
    // without the undefined behaviour of a signed overflow.
    uint32_t numReachableAreas = 0;
    uint32_t total = 0;
    for (int i = 0; i < clusters.Num(); i++) {
        const uint32_t n = static_cast<uint32_t>(clusters[i].numReachableAreas);
        numReachableAreas += n;
        total += n * n;
    }
    // The cache estimate adds n squared per cluster to all reachable areas times portals. Clusters
    // of 100 and 50 with 10 portals give 12500 + 1500 = 14000, then 42000 >> 10 = 41.
    total += numReachableAreas * static_cast<uint32_t>(portals.Num());
    common->Printf("%6d reachable areas\n", static_cast<int>(numReachableAreas));
    common->Printf("%6d reachabilities\n", NumReachabilities());
    common->Printf("%6d KB max routing cache\n", static_cast<int>(total * 3u) >> 10);
}
