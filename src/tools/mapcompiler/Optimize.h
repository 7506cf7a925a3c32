#ifndef TW_TOOLS_MAPCOMPILER_OPTIMIZE_H
#define TW_TOOLS_MAPCOMPILER_OPTIMIZE_H

// Re-triangulation of the area groups: each group's triangles are merged into
// one planar graph in the group's plane and triangulated again with the
// shortest edges, keeping only the outline of the covered region.

#include "tools/mapcompiler/DmapGlobals.h"

const int MAX_OPT_VERTEXES = 0x10000;
const int MAX_OPT_EDGES = 0x40000;

struct optTri_s;

struct optVertex_s {
    koDrawVert drawVert;
    koVec3 projected;
    struct optEdge_s* edgeChain;
    optVertex_s* nextInIsland;
    bool emitted;
};

struct optEdge_s {
    optVertex_s* start;
    optVertex_s* end;
    optEdge_s* nextInIsland;
    optTri_s* windingTri;
    optTri_s* reverseTri;
    optEdge_s* startNext;
    optEdge_s* endNext;
};

struct optTri_s {
    optTri_s* next;
    koVec3 centroid;
    optVertex_s* corners[3];
    bool filled;
};

// Optimises every group of the list, then fixes t-junctions across it.
void OptimizeGroupList(optimizeGroup_s* groups);
void SetGroupTriPlaneNums(optimizeGroup_s* groups);
optVertex_s* FindOptVertex(const koDrawVert* v, optimizeGroup_s* group);
void AddEdgeIfNotAlready(optVertex_s* v1, optVertex_s* v2);
void SplitOriginalEdgesAtCrossings(optimizeGroup_s* group);

// Debug drawing of the optimiser ("dmap draw") in projected positions, the
// group's drawRegion filling the window. Dmap_Init installs the GL drawer;
// null draws nothing.
class koOptDrawHooks {
public:
    virtual ~koOptDrawHooks() {}
    // Whether this program has a window to draw into (the dedicated server
    // has none).
    virtual bool CanDraw() const = 0;
    // prim: 0 lines, 1 points, 2 a filled triangle; colours are RGB.
    virtual void Begin(int prim, float size, bool additive) = 0;
    virtual void Vertex(const koVec3& projected, const koVec3& color) = 0;
    virtual void End() = 0;
};
extern koOptDrawHooks* optDrawHooks;

// Cell listings of the triangles whose cover is tested; never reset, so read
// as a difference.
extern long long c_optCoverListings;
// Cell listings of the original edges whose crossings are searched; never
// reset, so read as a difference.
extern long long c_optEdgeListings;

// The drawer that draws through the render system's GL context in immediate
// mode, straight to the visible front buffer.
koOptDrawHooks* Dmap_GLOptDrawer();

#endif
