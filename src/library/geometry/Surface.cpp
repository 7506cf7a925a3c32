/*
 * Keeps a triangle mesh together with a table of its shared edges, answers connectivity, plane and
 * ray queries on it, and cuts it along a plane. GenerateEdgeIndexes derives the table from the
 * index list, and the connectivity and ray tests and Split then walk it, so it has to be rebuilt
 * whenever the indexes change. An entry of edgeIndexes is positive when the triangle runs along
 * the edge from its lower to its higher vertex, negative the other way, and 0 for no edge.
 * ClipInPlace sorts out the uncut cases itself and leaves the cutting to Split.
 */
#include "library/geometry/Surface.h"

#include <cmath>

#include "library/ScratchArray.h"
#include "library/math/Pluecker.h"

namespace {

const int SCRATCH_COUNT = 256;

// Distances and sides of every vertex.
struct VertexSides {
    koScratchArray<float, SCRATCH_COUNT> dists;
    koScratchArray<unsigned char, SCRATCH_COUNT> sides;
    // Indexed by PS_FRONT, PS_BACK and PS_ON, which must therefore stay within 0 to 2.
    int counts[3];

    VertexSides(const koList<koDrawVert>& verts, const koPlane& plane, float epsilon)
        : dists(verts.Num()), sides(verts.Num()) {
        counts[PS_FRONT] = counts[PS_BACK] = counts[PS_ON] = 0;
        for (int i = 0; i < verts.Num(); i++) {
            const float d = plane.SignedDistance(verts[i].position);
            dists[i] = d;
            // A distance of exactly epsilon still counts as on the plane.
            sides[i] = d > epsilon ? PS_FRONT : (d < -epsilon ? PS_BACK : PS_ON);
            counts[sides[i]]++;
        }
    }
};

// Which way the first triangle faces the plane: its sign bit is clear when
// the triangle faces the front.
int FirstTriangleFacesBack(const koList<koDrawVert>& verts, const koList<int>& indexes,
                           const koPlane& plane) {
    if (indexes.Num() < 3) {
        // Nothing to face with; such a surface counts as in front.
        return 0;
    }
    const koVec3& p0 = verts[indexes[0]].position;
    const koVec3& p1 = verts[indexes[1]].position;
    const koVec3& p2 = verts[indexes[2]].position;
    // The product points to the side from which the corners run clockwise: (0, 0, 0), (0, 1, 0),
    // (1, 0, 0) gives +z.
    const float f = (p1 - p0).Cross(p0 - p2) * plane.Normal();
    return koMath::FloatSignBit(f);
}

// The collected sides of the cut of one part, written with the -1 end into
// room for `room` ints.
struct OnPlaneList {
    // May be null when the caller does not want the list; Add and Finish then do nothing.
    int* out;
    int room;
    int count;

    OnPlaneList(int* out_, int room_) : out(out_), room(room_), count(0) {}
    void Add(int position) {
        // One int stays for the end mark.
        if (out != nullptr && count < room - 1) {
            out[count++] = position;
        }
    }
    // Add stops at room - 1 entries, so the end mark still fits; with no room at all nothing is
    // written.
    void Finish() {
        if (out != nullptr && room > 0) {
            out[count] = -1;
        }
    }
};

}  // namespace

koSurface::koSurface(const koDrawVert* vertices, int numVertices, const int* indices, int numIndices) {
    verts.SetNum(numVertices);
    for (int i = 0; i < numVertices; i++) {
        verts[i] = vertices[i];
    }
    indexes.SetNum(numIndices);
    for (int i = 0; i < numIndices; i++) {
        indexes[i] = indices[i];
    }
    GenerateEdgeIndexes();
}

// Stores each pair of vertices once, lower number first, with the triangle on either side.
// Triangles (0, 1, 2) and (2, 1, 3) give edges 1 = {0, 1}, 2 = {1, 2}, 3 = {0, 2}, 4 = {1, 3}, 5 =
// {2, 3} and edgeIndexes 1, 2, -3, -2, 4, -5.
void koSurface::GenerateEdgeIndexes() {
    const int numIndexes = indexes.Num();
    edgeIndexes.SetNum(numIndexes);
    edges.Clear();
    edges.Resize(numIndexes + 1);
    // Slot 0 is taken because 0 cannot carry a sign. Its triangles are 0 and not -1, so IsClosed
    // does not take it for an open edge.
    const koSurfaceEdge placeholder = {{0, 0}, {0, 0}};
    edges.Append(placeholder);

    // Heads sized to cover every vertex number in use, so that an index
    // beyond the vertex list cannot reach outside the work arrays.
    int numHeads = verts.Num();
    for (int i = 0; i < numIndexes; i++) {
        if (indexes[i] >= numHeads) {
            numHeads = indexes[i] + 1;
        }
    }
    koScratchArray<int, SCRATCH_COUNT> vertexEdges(numHeads);
    // Edges with the same lower vertex form a linked list: vertexEdges holds its newest edge,
    // edgeChain the next one, -1 the end. Each index adds at most one edge, which with the
    // placeholder bounds the size.
    koScratchArray<int, SCRATCH_COUNT> edgeChain(numIndexes + 1);
    for (int i = 0; i < numHeads; i++) {
        vertexEdges[i] = -1;
    }

    // Indexes after the last whole triangle belong to no edge.
    for (int i = numIndexes - numIndexes % 3; i < numIndexes; i++) {
        edgeIndexes[i] = 0;
    }
    for (int i = 0; i + 2 < numIndexes; i += 3) {
        for (int j = 0; j < 3; j++) {
            const int a = indexes[i + j];
            const int b = indexes[i + (j + 1) % 3];
            if (a < 0 || b < 0) {
                edgeIndexes[i + j] = 0;
                continue;
            }
            const int lo = a < b ? a : b;
            const int hi = a < b ? b : a;

            int e;
            for (e = vertexEdges[lo]; e >= 0; e = edgeChain[e]) {
                if (edges[e].vertex[1] == hi) {
                    break;
                }
            }
            if (e < 0) {
                const koSurfaceEdge edge = {{lo, hi}, {-1, -1}};
                e = edges.Append(edge);
                edgeChain[e] = vertexEdges[lo];
                vertexEdges[lo] = e;
            }
            // triangle[0] is the triangle running from low to high, triangle[1] the one running
            // back. Both hold the position of the triangle's first index, a multiple of 3, and -1
            // while that side is open. A later triangle running the same way replaces the earlier
            // one.
            if (a == edges[e].vertex[0]) {
                edges[e].triangle[0] = i;
                edgeIndexes[i + j] = e;
            } else {
                edges[e].triangle[1] = i;
                edgeIndexes[i + j] = -e;
            }
        }
    }
}

// Searches the table in a straight line from edge 1, past the placeholder. The sign of the result
// follows edgeIndexes: positive when a is the lower vertex, and 0 when no such edge exists.
int koSurface::FindEdge(int a, int b) const {
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    for (int e = 1; e < edges.Num(); e++) {
        if (edges[e].vertex[0] == lo && edges[e].vertex[1] == hi) {
            return a < b ? e : -e;
        }
    }
    return 0;
}

// Floods from triangle to triangle across shared edges and counts the islands. Triangles that
// merely share a vertex stay apart. A surface without a triangle, or with an edge list shorter
// than its indexes, is not connected.
bool koSurface::IsConnected() const {
    const int numIndexes = indexes.Num();
    if (numIndexes < 3 || edgeIndexes.Num() < numIndexes) {
        return false;
    }
    const int numTris = numIndexes / 3;
    koScratchArray<int, SCRATCH_COUNT> islandNum(numTris);
    // A triangle is marked when it is queued, so it enters once and numTris places are enough.
    koScratchArray<int, SCRATCH_COUNT> queue(numTris);
    for (int i = 0; i < numTris; i++) {
        islandNum[i] = -1;
    }

    int numIslands = 0;
    for (int i = 0; i < numTris; i++) {
        if (islandNum[i] != -1) {
            continue;
        }
        int queueStart = 0;
        int queueEnd = 0;
        queue[queueEnd++] = i;
        islandNum[i] = numIslands;

        while (queueStart < queueEnd) {
            const int t = queue[queueStart++];
            for (int j = 0; j < 3; j++) {
                const int s = edgeIndexes[3 * t + j];
                if (s == 0) {
                    continue;
                }
                // A positive entry means this triangle is the edge's triangle[0], so the neighbour
                // is the other one.
                const int neighbour = s > 0 ? edges[s].triangle[1] : edges[-s].triangle[0];
                if (neighbour == -1) {
                    continue;
                }
                // From index position to triangle number: 6 is triangle 2.
                const int n = neighbour / 3;
                if (islandNum[n] != -1) {
                    continue;
                }
                islandNum[n] = numIslands;
                queue[queueEnd++] = n;
            }
        }
        numIslands++;
    }
    return numIslands == 1;
}

// Closed means each edge is run along in both directions. An empty edge table passes as closed.
bool koSurface::IsClosed() const {
    for (int i = 0; i < edges.Num(); i++) {
        if (edges[i].triangle[0] < 0 || edges[i].triangle[1] < 0) {
            return false;
        }
    }
    return true;
}

// Convexity test: no vertex may lie more than epsilon in front of any triangle's plane. The cost
// is triangles times vertices.
bool koSurface::IsPolytope(float epsilon) const {
    if (!IsClosed()) {
        return false;
    }
    for (int i = 0; i + 2 < indexes.Num(); i += 3) {
        koPlane plane;
        if (!plane.SetFromPoints(verts[indexes[i]].position, verts[indexes[i + 1]].position,
                                 verts[indexes[i + 2]].position)) {
            // A triangle without area has no plane to be behind.
            continue;
        }
        for (int j = 0; j < verts.Num(); j++) {
            if (plane.SignedDistance(verts[j].position) > epsilon) {
                return false;
            }
        }
    }
    return true;
}

// Distance of the vertex nearest the plane, with its sign: 5 and 3 give 3, -2 and -7 give -2, and
// vertices on both sides give 0. Without vertices the result is INFINITY.
float koSurface::PlaneDistance(const koPlane& plane) const {
    float min = koMath::INFINITY;
    // Starts with its sign bit set, so the first vertex cannot form a crossing with a start value.
    float max = -min;
    for (int i = 0; i < verts.Num(); i++) {
        const float d = plane.SignedDistance(verts[i].position);
        if (d < min) {
            min = d;
            if (koMath::FloatSignBit(min) && !koMath::FloatSignBit(max)) {
                return 0.0f;
            }
        }
        if (d > max) {
            max = d;
            if (koMath::FloatSignBit(min) && !koMath::FloatSignBit(max)) {
                return 0.0f;
            }
        }
    }
    if (!koMath::FloatSignBit(min)) {
        return min;
    }
    if (koMath::FloatSignBit(max)) {
        return max;
    }
    return 0.0f;
}

// Vertices within epsilon do not count for either side; if all are that close, or there are none,
// the answer is PS_ON.
int koSurface::PlaneSide(const koPlane& plane, float epsilon) const {
    bool front = false;
    bool back = false;
    for (int i = 0; i < verts.Num(); i++) {
        const float d = plane.SignedDistance(verts[i].position);
        if (d < -epsilon) {
            back = true;
            if (front) {
                return PS_CROSS;
            }
        } else if (d > epsilon) {
            front = true;
            if (back) {
                return PS_CROSS;
            }
        }
    }
    if (back) {
        return PS_BACK;
    }
    if (front) {
        return PS_FRONT;
    }
    return PS_ON;
}

// Finds the hit nearest to start on the whole line through it, so scale may be negative; on a miss
// it stays INFINITY.
bool koSurface::RayIntersection(const koVec3& start, const koVec3& dir, float& scale,
                                bool backFaceCull) const {
    scale = koMath::INFINITY;
    if (edgeIndexes.Num() < indexes.Num()) {
        return false;
    }

    koPluecker ray;
    ray.SetFromRay(start, dir);

    // The side on which the ray passes is worked out once per edge and shared by the triangles
    // that meet there.
    koScratchArray<unsigned char, SCRATCH_COUNT> sidedness(edges.Num());
    for (int i = 0; i < edges.Num(); i++) {
        koPluecker line;
        line.SetFromLine(verts[edges[i].vertex[1]].position, verts[edges[i].vertex[0]].position);
        sidedness[i] = ray.PermutedDot(line) < 0.0f ? 1 : 0;
    }

    for (int i = 0; i + 2 < indexes.Num(); i += 3) {
        int bits = 0;
        for (int j = 0; j < 3; j++) {
            const int s = edgeIndexes[i + j];
            const int e = s < 0 ? -s : s;
            // The stored bit holds for the edge run in one direction, so it is flipped for a
            // triangle that runs it the other way.
            bits |= (sidedness[e] ^ (s < 0 ? 1 : 0)) << j;
        }
        // The ray goes through the triangle when it passes all three sides in the same sense: 7
        // for one facing, 0 for the other. With backFaceCull 7 alone is accepted.
        if (bits != 7 && (backFaceCull || bits != 0)) {
            continue;
        }
        koPlane plane;
        if (!plane.SetFromPoints(verts[indexes[i]].position, verts[indexes[i + 1]].position,
                                 verts[indexes[i + 2]].position)) {
            continue;
        }
        float s;
        // Compared by magnitude, so a hit at -2 wins over one at 5.
        if (plane.IntersectRay(start, dir, s) && std::fabs(s) < std::fabs(scale)) {
            scale = s;
        }
    }
    return std::fabs(scale) < koMath::INFINITY;
}

bool koSurface::LineIntersection(const koVec3& start, const koVec3& end, bool) const {
    float scale;
    RayIntersection(start, end - start, scale, false);
    // Along end - start, 0 is start and 1 is end. A miss leaves INFINITY, which fails the upper
    // bound.
    return scale >= 0.0f && scale <= 1.0f;
}

// The caller owns the surfaces returned in front and back. An uncut surface is copied whole to one
// of them, the other stays null, and the result names the side. The edge lists, where given, need
// one int per triangle of this surface; they receive the index positions in each part at which a
// side along the cut begins.
int koSurface::Split(const koPlane& plane, float epsilon, koSurface** front, koSurface** back,
                     int* frontOnPlaneEdges, int* backOnPlaneEdges) const {
    if (edgeIndexes.Num() != indexes.Num()) {
        // The split follows the edges; stale edge data is rebuilt on a copy.
        koSurface current = *this;
        current.GenerateEdgeIndexes();
        return current.Split(plane, epsilon, front, back, frontOnPlaneEdges, backOnPlaneEdges);
    }

    const VertexSides vs(verts, plane, epsilon);
    const int numTris = indexes.Num() / 3;
    OnPlaneList onFront(frontOnPlaneEdges, numTris);
    OnPlaneList onBack(backOnPlaneEdges, numTris);

    *front = *back = nullptr;

    if (vs.counts[PS_BACK] == 0 && vs.counts[PS_FRONT] == 0) {
        // Uncut surfaces report empty lists, even when some of their sides lie on the plane.
        onFront.Finish();
        onBack.Finish();
        if (FirstTriangleFacesBack(verts, indexes, plane)) {
            *back = new koSurface(*this);
            return PS_BACK;
        }
        *front = new koSurface(*this);
        return PS_FRONT;
    }
    if (vs.counts[PS_BACK] == 0) {
        onFront.Finish();
        onBack.Finish();
        *front = new koSurface(*this);
        return PS_FRONT;
    }
    if (vs.counts[PS_FRONT] == 0) {
        onFront.Finish();
        onBack.Finish();
        *back = new koSurface(*this);
        return PS_BACK;
    }

    koSurface* surface[2] = {new koSurface, new koSurface};
    OnPlaneList* onPlane[2] = {&onFront, &onBack};

    // Split vertices first, in edge order, shared by both parts.
    koScratchArray<int, SCRATCH_COUNT> edgeSplitVertex(edges.Num());
    int numSplitVerts = 0;
    for (int i = 0; i < edges.Num(); i++) {
        const int v0 = edges[i].vertex[0];
        const int v1 = edges[i].vertex[1];
        edgeSplitVertex[i] = -1;
        // An edge is cut when its ends lie on opposite sides. An end on the plane serves as the
        // cut point itself, so no vertex is made there.
        if (vs.sides[v0] == vs.sides[v1] || vs.sides[v0] == PS_ON || vs.sides[v1] == PS_ON) {
            continue;
        }
        numSplitVerts++;
    }
    for (int s = 0; s < 2; s++) {
        surface[s]->verts.Resize(numSplitVerts + verts.Num());
        // A cut triangle leaves at most two triangles in a part.
        surface[s]->indexes.Resize(3 * (2 * numTris + numSplitVerts));
    }
    for (int i = 0; i < edges.Num(); i++) {
        const int v0 = edges[i].vertex[0];
        const int v1 = edges[i].vertex[1];
        if (vs.sides[v0] == vs.sides[v1] || vs.sides[v0] == PS_ON || vs.sides[v1] == PS_ON) {
            continue;
        }
        koDrawVert v;
        // Distances 3 and -1 give 3 / 4, three quarters of the way from v0. Opposite signs keep
        // the divisor from being zero.
        v.Lerp(verts[v0], verts[v1], vs.dists[v0] / (vs.dists[v0] - vs.dists[v1]));
        // Both parts receive the split vertices before any other, so a split vertex has the same
        // number in each. One vertex per edge also keeps neighbouring triangles joined along the
        // cut.
        edgeSplitVertex[i] = surface[0]->verts.Append(v);
        surface[1]->verts.Append(v);
    }

    // Vertices of this surface enter a part on first use.
    koScratchArray<int, SCRATCH_COUNT> remap0(verts.Num());
    koScratchArray<int, SCRATCH_COUNT> remap1(verts.Num());
    int* remap[2] = {remap0.Ptr(), remap1.Ptr()};
    for (int i = 0; i < verts.Num(); i++) {
        remap0[i] = remap1[i] = -1;
    }

    // A corner is either a vertex of this surface (>= 0) or split vertex k (-1 - k).
    auto outputIndex = [&](int s, int corner) {
        if (corner < 0) {
            // Undoes the coding: -1 is split vertex 0, -3 is split vertex 2. No remap is needed,
            // as these come first in both parts.
            return -1 - corner;
        }
        if (remap[s][corner] == -1) {
            remap[s][corner] = surface[s]->verts.Append(verts[corner]);
        }
        return remap[s][corner];
    };
    auto isOnPlane = [&](int corner) { return corner < 0 || vs.sides[corner] == PS_ON; };
    // Emits a triangle; the side given by cutSide (0..2, -1 none) is part of
    // the cut, and sides joining two on-plane corners are as well.
    auto emit = [&](int s, int c0, int c1, int c2, int cutSide) {
        const int base = surface[s]->indexes.Num();
        const int corners[3] = {c0, c1, c2};
        for (int j = 0; j < 3; j++) {
            surface[s]->indexes.Append(outputIndex(s, corners[j]));
        }
        for (int j = 0; j < 3; j++) {
            // An uncut triangle that rests on the plane with two corners adds that side to the
            // outline; for a cut triangle the caller names the side.
            if (j == cutSide || (cutSide < 0 && isOnPlane(corners[j]) && isOnPlane(corners[(j + 1) % 3]))) {
                onPlane[s]->Add(base + j);
            }
        }
    };
    auto partOf = [](int side) { return side == PS_FRONT ? 0 : 1; };

    for (int i = 0; i + 2 < indexes.Num(); i += 3) {
        int v[3];
        int side[3];
        int counts[3] = {0, 0, 0};
        for (int j = 0; j < 3; j++) {
            v[j] = indexes[i + j];
            side[j] = vs.sides[v[j]];
            counts[side[j]]++;
        }

        if (counts[PS_FRONT] == 0 && counts[PS_BACK] == 0) {
            // Lying in the plane: to the side it faces, not part of the cut's outline.
            const koVec3& p0 = verts[v[0]].position;
            const float f = (verts[v[1]].position - p0).Cross(p0 - verts[v[2]].position) * plane.Normal();
            // Each such triangle goes by its own facing, so a surface that crosses the plane may
            // send them to both parts.
            const int s = koMath::FloatSignBit(f) ? 1 : 0;
            for (int j = 0; j < 3; j++) {
                surface[s]->indexes.Append(outputIndex(s, v[j]));
            }
            continue;
        }
        if (counts[PS_BACK] == 0 || counts[PS_FRONT] == 0) {
            emit(counts[PS_BACK] == 0 ? 0 : 1, v[0], v[1], v[2], -1);
            continue;
        }

        if (counts[PS_ON] == 1) {
            // One corner on the plane, the opposite side cut.
            int o = 0;
            while (side[o] != PS_ON) {
                o++;
            }
            const int a = (o + 1) % 3;
            const int b = (o + 2) % 3;
            // Side j runs from corner j to the next, so entry i + a is the side from a to b,
            // opposite the corner on the plane.
            const int e = edgeIndexes[i + a];
            const int m = -1 - edgeSplitVertex[e < 0 ? -e : e];
            // The halves (o, a, m) and (o, m, b) keep the winding of the triangle. The line
            // between o and m is side 2 of the first and side 0 of the second.
            emit(partOf(side[a]), v[o], v[a], m, 2);
            emit(partOf(side[b]), v[o], m, v[b], 0);
            continue;
        }

        // No corner on the plane: one corner alone on its side.
        int l = 0;
        // Two of the three corners share a side; l becomes the odd one out. With distances -1, 4,
        // -3 it is corner 1.
        if (side[1] != side[0] && side[1] != side[2]) {
            l = 1;
        } else if (side[2] != side[0] && side[2] != side[1]) {
            l = 2;
        }
        const int u = (l + 1) % 3;
        const int w = (l + 2) % 3;
        const int e1 = edgeIndexes[i + l];
        // The side that runs from w back to l; e1 is the one from l to u.
        const int e2 = edgeIndexes[i + w];
        const int m1 = -1 - edgeSplitVertex[e1 < 0 ? -e1 : e1];
        const int m2 = -1 - edgeSplitVertex[e2 < 0 ? -e2 : e2];
        emit(partOf(side[l]), v[l], m1, m2, 1);
        // The far part is the quad m1, u, w, m2, halved from m1 to w. Of its two triangles the
        // second alone touches the cut, with its side from m2 to m1.
        emit(partOf(side[u]), m1, v[u], v[w], -1);
        emit(partOf(side[u]), m1, v[w], m2, 2);
    }

    for (int s = 0; s < 2; s++) {
        // The parts leave with edge tables of their own, ready for queries or another split.
        surface[s]->GenerateEdgeIndexes();
        onPlane[s]->Finish();
    }
    *front = surface[0];
    *back = surface[1];
    return PS_CROSS;
}

// Keeps what lies in front of the plane. False means nothing is left and the surface has been
// cleared.
bool koSurface::ClipInPlace(const koPlane& plane, float epsilon, bool) {
    const VertexSides vs(verts, plane, epsilon);

    if (vs.counts[PS_FRONT] == 0 && vs.counts[PS_BACK] == 0) {
        if (FirstTriangleFacesBack(verts, indexes, plane)) {
            Clear();
            return false;
        }
        return true;
    }
    if (vs.counts[PS_FRONT] == 0) {
        Clear();
        return false;
    }
    if (vs.counts[PS_BACK] == 0) {
        // Nothing lies behind, so the surface stays as it is without the copy that Split would
        // make.
        return true;
    }

    koSurface* front;
    koSurface* back;
    // Vertices lie on both sides here, so Split makes two parts; the front one is copied over this
    // surface and both are freed.
    Split(plane, epsilon, &front, &back);
    if (front != nullptr) {
        *this = *front;
    }
    delete front;
    delete back;
    return true;
}
