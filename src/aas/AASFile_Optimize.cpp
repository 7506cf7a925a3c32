// Shrinks a loaded file's geometry to what navigation needs, renumbering
// faces, edges and vertices densely in the order of first use.

#include <cstdint>
#include <cstdlib>

#include "aas/AASFileLocal.h"

// Areas are walked in order and each face, edge and vertex is copied the first time it is met,
// with the remap lists holding old number to new; whatever no area leads to is left behind. Areas
// keep their own numbers and only get new face ranges. The old lists stay whole until the swaps at
// the end, as every copy reads from them.
void koAASFileLocal::Optimize() {
    koList<int> vertexRemap;
    koList<int> edgeRemap;
    koList<int> faceRemap;
    // New vertex 0 is a real vertex, so -1 has to mean not copied yet; edges and faces can use 0
    // because slot 0 is reserved below.
    vertexRemap.AssureSize(vertices.Num(), -1);
    edgeRemap.AssureSize(edges.Num(), 0);
    faceRemap.AssureSize(faces.Num(), 0);

    koList<koVec3> newVertices;
    koList<aasEdge_s> newEdges;
    koList<int> newEdgeIndex;
    koList<aasFace_s> newFaces;
    koList<int> newFaceIndex;
    newVertices.Resize(vertices.Num());
    newEdges.Resize(edges.Num());
    newEdgeIndex.Resize(edgeIndex.Num());
    newFaces.Resize(faces.Num());
    newFaceIndex.Resize(faceIndex.Num());

    // Entry 0 is a placeholder in both lists: signs carry direction and 0 cannot have one, and the
    // remap lists read 0 as not copied.
    const aasEdge_s zeroEdge = {};
    newEdges.Append(zeroEdge);
    const aasFace_s zeroFace = {};
    newFaces.Append(zeroFace);

    for (int i = 0; i < areas.Num(); i++) {
        aasArea_s& area = areas[i];
        const int firstFace = newFaceIndex.Num();
        for (int j = 0; j < area.numFaces; j++) {
            const int faceEntry = faceIndex[area.firstFace + j];
            const int faceNum = std::abs(faceEntry);
            if (faceRemap[faceNum] == 0) {
                faceRemap[faceNum] = newFaces.Num();
                aasFace_s face = faces[faceNum];
                // A face with neither flag keeps its plane and flags but gives up its edges, so
                // edges found only on such faces vanish.
                if (!(face.flags & (AAS_FACEFLAG_EDGES_A | AAS_FACEFLAG_FLOOR))) {
                    face.numEdges = 0;
                    face.firstEdge = 0;
                } else {
                    const int firstEdge = newEdgeIndex.Num();
                    for (int k = 0; k < face.numEdges; k++) {
                        const int edgeEntry = edgeIndex[face.firstEdge + k];
                        const int edgeNum = std::abs(edgeEntry);
                        if (edgeRemap[edgeNum] == 0) {
                            edgeRemap[edgeNum] = edgeEntry < 0 ? -newEdges.Num() : newEdges.Num();
                            aasEdge_s edge = edges[edgeNum];
                            for (int v = 0; v < 2; v++) {
                                const int vertexNum = edge.vertexNum[v];
                                if (vertexRemap[vertexNum] == -1) {
                                    vertexRemap[vertexNum] = newVertices.Num();
                                    newVertices.Append(vertices[vertexNum]);
                                }
                                edge.vertexNum[v] = vertexRemap[vertexNum];
                            }
                            newEdges.Append(edge);
                        }
                        // The sign belongs to this use, not to the edge. If old edge 7 became 3,
                        // entry -7 is stored as -3 and a later 7 as 3.
                        const int newEdgeNum = std::abs(edgeRemap[edgeNum]);
                        newEdgeIndex.Append(edgeEntry < 0 ? -newEdgeNum : newEdgeNum);
                    }
                    face.firstEdge = firstEdge;
                    face.numEdges = newEdgeIndex.Num() - firstEdge;
                }
                newFaces.Append(face);
            }
            newFaceIndex.Append(faceEntry < 0 ? -faceRemap[faceNum] : faceRemap[faceNum]);
        }
        area.firstFace = firstFace;
        area.numFaces = newFaceIndex.Num() - firstFace;

        // Comes after the area's faces, so their edges already have new numbers; an edge without
        // one gives 0.
        for (koReachability* reach = area.reach; reach != nullptr; reach = reach->next) {
            // A link naming an edge the file does not hold keeps no edge.
            const int64_t edgeNum =
                reach->edgeNum < 0 ? -static_cast<int64_t>(reach->edgeNum) : reach->edgeNum;
            // The magnitude was taken in 64 bits because the lowest int cannot be negated in 32;
            // the range test then rejects it.
            reach->edgeNum = edgeNum < edges.Num() ? std::abs(edgeRemap[static_cast<int>(edgeNum)]) : 0;
        }
    }

    newVertices.SetGranularity(16);
    newEdges.SetGranularity(16);
    newEdgeIndex.SetGranularity(16);
    newFaces.SetGranularity(16);
    newFaceIndex.SetGranularity(16);
    vertices.Swap(newVertices);
    edges.Swap(newEdges);
    edgeIndex.Swap(newEdgeIndex);
    faces.Swap(newFaces);
    faceIndex.Swap(newFaceIndex);
}
