#ifndef TW_TOOLS_MAPCOMPILER_DMAPGLOBALS_H
#define TW_TOOLS_MAPCOMPILER_DMAPGLOBALS_H

// Records of the map compiler and the state that all its stages share. The
// records are plain structures from Mem_Alloc/Mem_ClearedAlloc, released with
// Mem_Free; polygons are koWinding objects made with new. Lists are linked
// through `next` and grow at the head.

#include "library/HashIndex.h"
#include "library/List.h"
#include "library/geometry/Bounds.h"
#include "library/geometry/PlaneSet.h"
#include "library/geometry/DrawVert.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

class koMaterial;
class koImage;
class koWinding;
class koMapFile;
class koMapEntity;

struct primitive_s;
struct tree_s;
struct node_s;
struct optimizeGroup_s;
struct optVertex_s;
struct hashVert_s;
struct mapLight_s;  // needs the renderer's light record; defined by the loader
typedef struct mapLight_s mapLight_t;

typedef struct textureVectors_s {
    koVec4 axes[2];  // s = axes[0].xyz . p + axes[0].w, t likewise
} textureVectors_t;

struct side_s {
    int planeNum;  // the side faces along this plane's normal
    const koMaterial* material;
    textureVectors_t texture;
    koWinding* winding;      // the side's face on its brush, owned
    koWinding* visiblePart;  // what the tree leaves visible, owned
};

// Variable size: the header is followed by room for a given number of sides.
struct bspbrush_s {
    bspbrush_s* next;
    bspbrush_s* loadedBrush;  // the brush as loaded; itself for a loaded brush
    int entityNum;
    int brushNum;
    const koMaterial* contentMaterial;
    int contents;
    bool opaque;
    koBounds bounds;
    int numSides;
    side_s sides[];
};

struct bspface_s {
    bspface_s* next;
    int planeNum;  // plane pair: low bit cleared
    bool areaPortal;
    bool marked;
    koWinding* winding;  // owned
};

struct uEntity_s;

struct uPortal_s {
    koPlane plane;       // its normal points into nodes[0]
    node_s* splitNode;   // null for the six portals around the tree
    node_s* nodes[2];    // front, back
    uPortal_s* next[2];  // next[i] continues the list of nodes[i]
    uPortal_s* prev[2];  // prev[i] comes before it in that list, null at its head
    koWinding* winding;  // owned
};

struct node_s {
    int planeNum;  // -1 for a leaf
    node_s* parent;
    koBounds bounds;
    node_s* children[2];  // front, back
    int nodeNumber;
    // leaves only
    bool opaque;
    bspbrush_s* fragments;  // owned
    int area;
    int floodDist;  // 0 while the entity flood has not reached it
    uEntity_s* floodEntity;
    uPortal_s* portals;
};

struct tree_s {
    node_s* headNode;
    node_s outsideNode;  // everything outside the tree's bounds
    koBounds bounds;
};

struct primitive_s {
    primitive_s* next;
    bspbrush_s* brush;
    struct mapTri_s* tris;
};

typedef struct entityArea_s {
    optimizeGroup_s* groups;
} entityArea_t;

typedef struct uEntity_s {
    koMapEntity* sourceEntity;
    koVec3 origin;
    primitive_s* primitives;  // in reverse map order
    tree_s* tree;             // owned
    int numAreas;
    entityArea_t* areas;
} uEntity_t;

struct mapTri_s {
    mapTri_s* next;
    const koMaterial* material;
    void* mergeGroup;  // identity only, never dereferenced
    int planeNum;
    koDrawVert verts[3];
    hashVert_s* hashVertex[3];
    optVertex_s* optVertex[3];
};

struct optimizeGroup_s {
    optimizeGroup_s* next;
    koBounds bounds;
    int planeNum;
    const koMaterial* material;
    int numLights;
    mapLight_t* lights[16];
    void* mergeGroup;
    textureVectors_t texture;
    bool written;
    mapTri_s* tris;
    mapTri_s* optimizedTris;
    koVec3 axis[2];
};

typedef struct dmapGlobals_s {
    char mapBaseName[1024];  // "maps/" + the map's name, without extension
    koMapFile* mapFile;
    koPlaneSet planes;
    int numEntities;
    uEntity_t* entities;
    int entityNum;
    koList<mapLight_t*> lights;
    bool verbose;
    bool glview;
    bool noOptimize;
    bool verboseEntities;
    bool noCurves;
    bool carve;
    bool noModels;
    bool noTJunc;
    bool noFlood;
    bool noClipSides;
    bool noLightCarve;
    int shadowOpt;
    koBounds drawRegion;
    bool drawflag;
    int totalShadowTris;
    int totalShadowVerts;
} dmapGlobals_t;

extern dmapGlobals_t dmapGlobals;

// Returns the number of the plane, adding it and its opposite when new.
int FindFloatPlane(const koPlane& plane, bool* fixedDegeneracies = nullptr);
// Empties dmapGlobals.planes and what finds planes in it.
void ClearDmapPlanes();

// Back to the empty state of a new compile.
void ResetDmapGlobals();

// Portals between the world's areas, as found by the area flood.
typedef struct areaPortalEntry_s {
    int positiveArea;  // in front of the side's plane
    int negativeArea;
    side_s* side;
    float distanceNear;
    float distanceFar;
    const koImage* fadeImage;
} areaPortalEntry_t;

// Grown as needed; numInterAreaPortals entries are in use.
extern areaPortalEntry_t* interAreaPortals;
extern int numInterAreaPortals;
void AddInterAreaPortal(const areaPortalEntry_t& entry);
void ClearInterAreaPortals();

// Debug drawing hooks; nothing is drawn.
void Draw_ClearWindow();
void DrawWinding(const koWinding* w);
void DrawAuxWinding(const koWinding* w);
void GLS_Winding(const koWinding* w, int code);
void GLS_BeginScene();
void GLS_EndScene();

#endif
