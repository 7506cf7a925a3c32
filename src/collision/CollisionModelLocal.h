#ifndef TW_COLLISION_COLLISIONMODELLOCAL_H
#define TW_COLLISION_COLLISIONMODELLOCAL_H

// The collision model's private records and the manager that owns them.

#include <cstdint>

#include "collision/CollisionModel.h"
#include "collision/Trace.h"
#include "library/Str.h"
#include "library/geometry/Bounds.h"
#include "library/geometry/PatchBudget.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

class koLexer;
class koFile;
class koHashIndex;
struct cm_windingList_s;
class koFixedWinding;
class koWinding;
class koSurface_Patch;
class koMapBrush;
class koMapPatch;
class koRenderModel;
class koPluecker;
struct cm_traceWork_s;
struct cm_trmVertex_s;
struct cm_trmEdge_s;
struct cm_trmPolygon_s;

// Accounted record sizes: the file's pool sizes and the printed statistics
// count with these whatever the records really take.
constexpr int CM_VERTEX_BYTES = 32;
constexpr int CM_EDGE_BYTES = 48;
constexpr int CM_NODE_BYTES = 48;
constexpr int CM_REF_BYTES = 16;
constexpr int CM_POLYGON_BYTES = 60;
constexpr int CM_BRUSH_BYTES = 48;

constexpr int CM_MAX_MODELS = 2048;
constexpr int CM_MAX_POLYGON_EDGES = 64;  // the queries cache at most this many edges of a polygon
constexpr int CM_MAX_TRACEMODEL_POLYGONS = 16;
// Every side of a brush is cut by each other side: the work of a map's
// brushes grows with the square of their sides. A level of twenty thousand
// brushes makes well under a million such cuts, a brush of 300 sides some
// 90,000; one brush of 10,000 sides took minutes.
constexpr int64_t CM_MAX_MAP_BRUSH_CUTS = 32 * 1024 * 1024;
constexpr int CM_MAX_WINDING_LIST = 128;

constexpr int CONTENTS_SOLID_BIT = 0x1;
constexpr int CONTENTS_AREAPORTAL_BIT = 0x40000;
constexpr int CONTENTS_NOCSG_BIT = 0x80000;
constexpr int SURF_COLLISION_BIT = 0x40;

struct cm_vertex_s {
    koVec3 point;
    int checkCount;
    uint64_t sideBits;
    uint64_t sideBitsValid;
};

struct cm_edge_s {
    int checkCount;
    unsigned short isInternal;
    unsigned short numUsers;
    uint64_t sideBits;
    uint64_t sideBitsValid;
    int vertexNums[2];
    koVec3 normal;
};

struct cm_polygon_s {
    koBounds bounds;
    int checkCount;
    int contents;
    const koMaterial* material;
    koPlane plane;
    int token;  // the polygon's number in its model, handed out in contacts
    int numEdges;
    int edges[1];  // numEdges entries; the record is allocated with room for them
};

struct cm_brush_s {
    int checkCount;
    koBounds bounds;
    int contents;
    const koMaterial* material;
    int primitiveNum;
    int numPlanes;
    koPlane planes[1];  // numPlanes entries
};

struct cm_polygonRef_s {
    cm_polygon_s* p;
    cm_polygonRef_s* next;
};

struct cm_brushRef_s {
    cm_brush_s* b;
    cm_brushRef_s* next;
};

struct cm_node_s {
    int planeType;
    float planeDist;
    cm_polygonRef_s* polygons;
    cm_brushRef_s* brushes;
    cm_node_s* parent;
    cm_node_s* children[2];
};

struct cm_nodeBlock_s {
    cm_node_s* nextNode;
    cm_nodeBlock_s* next;
};

struct cm_polygonRefBlock_s {
    cm_polygonRef_s* nextRef;
    cm_polygonRefBlock_s* next;
};

struct cm_brushRefBlock_s {
    cm_brushRef_s* nextRef;
    cm_brushRefBlock_s* next;
};

struct cm_polygonBlock_s {
    int bytesRemaining;
    uint8_t* next;
};

struct cm_brushBlock_s {
    int bytesRemaining;
    uint8_t* next;
};

// The compiled world's node: children > 0 are nodes, 0 solid, < 0 areas.
struct cm_procNode_s {
    koPlane plane;
    int children[2];
};

// The abstract model handed to the game module; the slot order is a binary
// interface.
class koCollisionModel {
public:
    virtual ~koCollisionModel() {}
    virtual const char* GetName() const = 0;
    virtual bool GetBounds(koBounds& bounds) const = 0;
    virtual bool GetContents(int& contents) const = 0;
    virtual bool GetVertex(int vertexNum, koVec3& point) const = 0;
    virtual bool GetEdge(int edgeNum, koVec3& start, koVec3& end) const = 0;
    virtual bool GetPolygon(int polygonToken, koFixedWinding& winding) const = 0;
    virtual void DrawModel(const koVec3& origin, const koMat3& axis, const koVec3& viewOrigin,
                           float radius) = 0;
    virtual void ModelInfo() = 0;
};

class koCollisionModelLocal : public koCollisionModel {
public:
    koCollisionModelLocal();
    ~koCollisionModelLocal() override;

    const char* GetName() const override { return name.c_str(); }
    bool GetBounds(koBounds& out) const override;
    bool GetContents(int& out) const override;
    bool GetVertex(int vertexNum, koVec3& point) const override;
    bool GetEdge(int edgeNum, koVec3& start, koVec3& end) const override;
    bool GetPolygon(int polygonToken, koFixedWinding& winding) const override;
    void DrawModel(const koVec3& origin, const koMat3& axis, const koVec3& viewOrigin, float radius) override;
    void ModelInfo() override {}

    // Start and end vertex of a signed edge number.
    int EdgeStart(int edgeNum) const {
        return edges[edgeNum < 0 ? -edgeNum : edgeNum].vertexNums[edgeNum < 0];
    }
    int EdgeEnd(int edgeNum) const {
        return edges[edgeNum < 0 ? -edgeNum : edgeNum].vertexNums[edgeNum >= 0];
    }

    koStr name;
    koBounds bounds;
    int contents;
    bool isConvex;
    int maxVertices;
    int numVertices;
    cm_vertex_s* vertices;
    int maxEdges;
    int numEdges;
    cm_edge_s* edges;
    cm_node_s* node;  // root of the axial tree
    cm_nodeBlock_s* nodeBlocks;
    cm_polygonRefBlock_s* polygonRefBlocks;
    cm_brushRefBlock_s* brushRefBlocks;
    cm_polygonBlock_s* polygonBlock;
    cm_brushBlock_s* brushBlock;
    int numPolygons;
    int polygonMemory;
    int numBrushes;
    int brushMemory;
    int numNodes;
    int numBrushRefs;
    int numPolygonRefs;
    int numInternalEdges;
    int numSharpEdges;
    int numRemovedPolygons;
    int numMergedPolygons;
    int usedMemory;
    int64_t assetBytes = 0;  // what a model built from a map counts in all loaded assets
    bool isTraceModel;

    // Polygon tokens: token i names polygonTable[i]. Contacts carry the token,
    // which a 64-bit address would not fit.
    int numTokens;
    cm_polygon_s** polygonTable;
};

// Any axis but the identity's diagonal counts as turned; traces skip the
// transforms for the common unturned case.
inline bool CM_IsRotated(const koMat3& axis) {
    return axis[0][0] != 1.0f || axis[1][1] != 1.0f || axis[2][2] != 1.0f;
}

class koCollisionModelManagerLocal : public koCollisionModelManager {
public:
    koCollisionModelManagerLocal();
    ~koCollisionModelManagerLocal() override;

    void LoadMap(const koMapFile* mapFile, bool forceRebuild) override;
    void FreeMap(const char* mapName) override;
    koCollisionModel* LoadModel(const char* mapName, const char* modelName, bool precache) override;
    void FreeModel(koCollisionModel* model) override;
    koCollisionModel* ModelFromTrm(const char* mapName, const char* modelName, const koTraceModel& trm,
                                   const koMaterial* material) override;
    bool TrmFromModel(const char* mapName, const char* modelName, koTraceModel& trm) override;
    void Translation(trace_s* results, const koVec3& start, const koVec3& end, const koTraceModel* trm,
                     const koMat3& trmAxis, int contentMask, koCollisionModel* model,
                     const koVec3& modelOrigin, const koMat3& modelAxis) override;
    void Rotation(trace_s* results, const koVec3& start, const koRotation& rotation, const koTraceModel* trm,
                  const koMat3& trmAxis, int contentMask, koCollisionModel* model, const koVec3& modelOrigin,
                  const koMat3& modelAxis) override;
    int Contents(const koVec3& start, const koTraceModel* trm, const koMat3& trmAxis, int contentMask,
                 koCollisionModel* model, const koVec3& modelOrigin, const koMat3& modelAxis) override;
    int Contacts(contactInfo_t* contacts, int maxContacts, const koVec3& start, const koVec6& dir,
                 float depth, const koTraceModel* trm, const koMat3& trmAxis, int contentMask,
                 koCollisionModel* model, const koVec3& modelOrigin, const koMat3& modelAxis) override;
    void DebugOutput(const koVec3& origin) override;
    const char* ContentsName(int contents) const override;
    void ModelInfo(int num) override;
    void ListModels() override;
    bool WriteCollisionModelForMapEntity(const koMapEntity* mapEnt, const char* filename,
                                         bool testTraceModel = true) override;
    void DrawModel(koCollisionModel*, const koVec3&, const koMat3&, const koVec3&, const koMat3&,
                   float) override {}
    int GetNumInlinedProcClipModels() override { return numInlinedProcClipModels; }
    koCollisionModel* GetCollisionModel(int index) override;
    int PointContents(const koVec3 point, koCollisionModel* model) override;

    // manager
    void Clear();
    void BuildModels(const koMapFile* mapFile, bool forceRebuild);
    koCollisionModel* FindModel(const char* name);
    void AccumulateModelInfo(koCollisionModelLocal* target);
    void PrintModelInfo(const koCollisionModelLocal* model);
    int FindModelSlot(const char* name) const;

    // records
    koCollisionModelLocal* AllocModel();
    cm_node_s* AllocNode(koCollisionModelLocal* model, int blockSize);
    cm_polygonRef_s* AllocPolygonReference(koCollisionModelLocal* model, int blockSize);
    cm_brushRef_s* AllocBrushReference(koCollisionModelLocal* model, int blockSize);
    void AddPolygonToNode(koCollisionModelLocal* model, cm_node_s* node, cm_polygon_s* p);
    void AddBrushToNode(koCollisionModelLocal* model, cm_node_s* node, cm_brush_s* b);
    cm_polygon_s* AllocPolygon(koCollisionModelLocal* model, int numEdges);
    cm_brush_s* AllocBrush(koCollisionModelLocal* model, int numPlanes);
    void FreePolygon(koCollisionModelLocal* model, cm_polygon_s* poly);
    void FreeBrush(koCollisionModelLocal* model, cm_brush_s* brush);
    void FreeTree_r(koCollisionModelLocal* model, cm_node_s* headNode, cm_node_s* node);
    void RemoveBrushReferences_r(cm_node_s* node, cm_brush_s* b);
    void FreeModelRecords(koCollisionModelLocal* model);
    void NumberPolygons(koCollisionModelLocal* model);

    // trace-model model
    void SetupTrmModelStructure();
    void FreeTrmModelStructure();
    bool TrmFromModel(const koCollisionModelLocal* model, koTraceModel& trm);
    bool TrmFromModel_r(koTraceModel& trm, cm_node_s* node);
    bool TrmBoundsFallback(const koCollisionModelLocal* model, koTraceModel& trm);

    // queries
    koCollisionModelLocal* ResolveModel(koCollisionModel* model, const char* query, bool& warned);
    void SetupTrm(cm_traceWork_s* work, const koTraceModel* trm);
    // SetupTrm, then the trace model's vertices, centre and polygon normals
    // turned by trmAxis and placed at the work's start, in the model's space
    // (invModelAxis when the model is rotated).
    void PlaceTrm(cm_traceWork_s* work, const koTraceModel* trm, const koMat3& trmAxis, bool modelRotated,
                  const koMat3& invModelAxis);
    void SetupTranslationHeartPlanes(cm_traceWork_s* work);
    void TraceThroughModel(cm_traceWork_s* work);
    void TraceThroughAxialBSPTree_r(cm_traceWork_s* work, cm_node_s* node, float p1f, float p2f, koVec3& p1,
                                    koVec3& p2);
    void TraceTrmThroughNode(cm_traceWork_s* work, cm_node_s* node);
    void RecordContact(cm_traceWork_s* work);
    bool TranslateTrmThroughPolygon(cm_traceWork_s* work, cm_polygon_s* poly);
    void TranslateTrmVertexThroughPolygon(cm_traceWork_s* work, cm_polygon_s* poly, cm_trmVertex_s* v,
                                          int bitNum);
    void TranslateTrmEdgeThroughPolygon(cm_traceWork_s* work, cm_polygon_s* poly, cm_trmEdge_s* trmEdge);
    void TranslateVertexThroughTrmPolygon(cm_traceWork_s* work, cm_trmPolygon_s* trmPoly, cm_polygon_s* poly,
                                          cm_vertex_s* v, koVec3& endp, koPluecker& pl);
    void TranslatePointThroughPolygon(cm_traceWork_s* work, cm_polygon_s* poly, cm_trmVertex_s* v);
    int ContentsTrm(trace_s* results, const koVec3& start, const koTraceModel* trm, const koMat3& trmAxis,
                    int contentMask, koCollisionModel* model, const koVec3& modelOrigin,
                    const koMat3& modelAxis);
    int TransformedPointContents(const koVec3& p, koCollisionModel* model, const koVec3& origin,
                                 const koMat3& modelAxis);
    cm_node_s* PointNode(const koVec3& p, koCollisionModelLocal* model);
    bool TestTrmVertsInBrush(cm_traceWork_s* work, cm_brush_s* b);
    void Rotation180(trace_s* results, const koVec3& rorg, const koVec3& axis, const float startAngle,
                     const float endAngle, const koVec3& start, const koTraceModel* trm,
                     const koMat3& trmAxis, int contentMask, koCollisionModel* model,
                     const koVec3& modelOrigin, const koMat3& modelAxis);
    void BoundsForRotation(const koVec3& origin, const koVec3& axis, const koVec3& start, const koVec3& end,
                           koBounds& bounds);
    bool RotateTrmThroughPolygon(cm_traceWork_s* tw, cm_polygon_s* poly);
    void RotateTrmVertexThroughPolygon(cm_traceWork_s* tw, cm_polygon_s* poly, cm_trmVertex_s* v,
                                       int vertexNum);
    void RotateTrmEdgeThroughPolygon(cm_traceWork_s* tw, cm_polygon_s* poly, cm_trmEdge_s* trmEdge);
    void RotateVertexThroughTrmPolygon(cm_traceWork_s* tw, cm_trmPolygon_s* trmPolygon, cm_polygon_s* poly,
                                       cm_vertex_s* v, koVec3& rotationOrigin);
    int RotatePointThroughEpsilonPlane(const cm_traceWork_s* tw, const koVec3& point, const koVec3& endPoint,
                                       const koPlane& plane, const float angle, const koVec3& origin,
                                       float& tanHalf, koVec3& contactPoint, koVec3& motionDir);
    int RotatePointThroughPlane(const cm_traceWork_s* tw, const koVec3& point, const koPlane& plane,
                                const float angle, const float minTan, float& tanHalf);
    int PointFurthestFromPlane(const cm_traceWork_s* tw, const koVec3& point, const koPlane& plane,
                               const float angle, float& tanHalf, float& dir);
    int RotateEdgeThroughEdge(cm_traceWork_s* tw, const koPluecker& zLine, const koVec3& edgeFrom,
                              const koVec3& edgeTo, const float minTan, float& tanHalf);
    // Every root in [minTan, maxTan), nearest first; their count.
    int RotateEdgeThroughEdgeRoots(cm_traceWork_s* tw, const koPluecker& zLine, const koVec3& edgeFrom,
                                   const koVec3& edgeTo, const float minTan, float roots[2]);
    int EdgeFurthestFromEdge(cm_traceWork_s* tw, const koPluecker& zLine, const koVec3& edgeFrom,
                             const koVec3& edgeTo, float& tanHalf, float& dir);
    int CollisionBetweenEdgeBounds(cm_traceWork_s* tw, const koVec3& turnFrom, const koVec3& turnTo,
                                   const koVec3& edgeFrom, const koVec3& edgeTo, float tanHalf,
                                   koVec3& contactPoint, koVec3& contactNormal);
    bool TestTrmInPolygon(cm_traceWork_s* work, cm_polygon_s* p);

    // debug drawing
    void DrawNodePolygons(koCollisionModelLocal* model, cm_node_s* node, const koVec3& origin,
                          const koMat3& axis, const koVec3& viewPos, float radius);
    void DrawPolygon(koCollisionModelLocal* model, cm_polygon_s* p, const koVec3& origin, const koMat3& axis,
                     const koVec3& viewPos);
    void DrawEdge(koCollisionModelLocal* model, int edgeNum, const koVec3& origin, const koMat3& axis);

    // contents names
    int ContentsFromString(const char* string) const;
    const char* StringFromContents(const int contents) const;

    // file
    void WriteCollisionModelsToFile(const char* name, int firstModel, int lastModel, unsigned int mapFileCRC);
    void WriteCollisionModel(koFile* fp, koCollisionModelLocal* model);
    void WriteNodes(koFile* fp, cm_node_s* node);
    void WritePolygons(koFile* fp, cm_node_s* node);
    void WriteBrushes(koFile* fp, cm_node_s* node);
    int CountPolygonMemory(cm_node_s* node) const;
    int CountBrushMemory(cm_node_s* node) const;
    bool LoadCollisionModelFile(const char* name, unsigned int mapFileCRC);
    bool LoadCollisionModelText(const char* text, int length, const char* fileName, unsigned int mapFileCRC);
    bool ParseCollisionModelFile(koLexer* src, unsigned int mapFileCRC);
    bool ParseCollisionModel(koLexer* src);
    void ParseVertices(koLexer* src, koCollisionModelLocal* model);
    void ParseEdges(koLexer* src, koCollisionModelLocal* model);
    cm_node_s* ParseNodes(koLexer* src, koCollisionModelLocal* model, cm_node_s* parent, int depth);
    void ParsePolygons(koLexer* src, koCollisionModelLocal* model);
    void ParseBrushes(koLexer* src, koCollisionModelLocal* model);
    bool CheckParsedModel(koLexer* src, koCollisionModelLocal* model);
    // Refuses the file being read for a value out of bounds, with a warning
    // at the place it was found; the reading then stops.
    void RefuseFile(koLexer* src, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    bool ParseStopped(const koLexer* src) const;
    // Frees the models from slot firstModel on, as they were before a file.
    void DropModelsFrom(int firstModel, int firstInlined);

    // building
    koCollisionModelLocal* CollisionModelForMapEntity(const koMapEntity* mapEnt);
    void ConvertBrush(koCollisionModelLocal* model, const koMapBrush* mapBrush, int primitiveNum);
    void ConvertBrushSides(koCollisionModelLocal* model, const koMapBrush* mapBrush, int primitiveNum);
    void ConvertPatch(koCollisionModelLocal* model, const koMapPatch* patch, int primitiveNum);
    void CreatePatchPolygons(koCollisionModelLocal* model, koSurface_Patch& mesh, const koMaterial* material,
                             int primitiveNum);
    void PolygonFromWinding(koCollisionModelLocal* model, koFixedWinding* w, const koPlane& plane,
                            const koMaterial* material, int primitiveNum);
    void CreatePolygon(koCollisionModelLocal* model, koFixedWinding* w, const koPlane& plane,
                       const koMaterial* material, int primitiveNum);
    void SetupHash();
    void ShutdownHash();
    void ClearHash(koBounds& bounds);
    void ResizeHash(int maxVertices, int maxEdges);
    int HashVec(const koVec3& vec);
    bool GetVertex(koCollisionModelLocal* model, const koVec3& v, int* vertexNum);
    bool GetEdge(koCollisionModelLocal* model, const koVec3& v1, const koVec3& v2, int* edgeNum, int v1num);
    koFixedWinding* WindingOutsideBrushes(koFixedWinding* w, const koPlane& plane, int contents,
                                          int primitiveNum, cm_node_s* headNode);
    void R_ChopWindingListWithTreeBrushes(struct cm_windingList_s* list, cm_node_s* node);
    void ChopWindingListWithBrush(struct cm_windingList_s* list, cm_brush_s* b);
    void R_FilterPolygonIntoTree(koCollisionModelLocal* model, cm_node_s* node, cm_polygonRef_s* pref,
                                 cm_polygon_s* p);
    void R_FilterBrushIntoTree(koCollisionModelLocal* model, cm_node_s* node, cm_brushRef_s* pref,
                               cm_brush_s* b);

    // tree
    cm_node_s* CreateAxialBSPTree(koCollisionModelLocal* model, cm_node_s* node);
    cm_node_s* R_CreateAxialBSPTree(koCollisionModelLocal* model, cm_node_s* node, const koBounds& bounds);

    // compiled world and render models
    void LoadProcBSP(const char* name);
    bool LoadProcBSPText(const char* text, int length, const char* fileName);
    void ParseProcNodes(koLexer* src);
    bool ChoppedAwayByProcBSP(const koFixedWinding& w, const koPlane& plane, int contents);
    bool R_ChoppedAwayByProcBSP(int nodeNum, koFixedWinding* w, const koVec3& normal, const koVec3& origin,
                                const float radius);
    koCollisionModelLocal* LoadRenderModel(const char* fileName);
    void CheckProcModelSurfClip(bool noClipNumbers, koLexer* src);
    void FreeProcNodes();

    // optimisation
    void FinishModel(koCollisionModelLocal* model);
    void MergeTreePolygons(koCollisionModelLocal* model, cm_node_s* node);
    bool MergePolygonWithTreePolygons(koCollisionModelLocal* model, cm_node_s* node, cm_polygon_s* polygon);
    cm_polygon_s* TryMergePolygons(koCollisionModelLocal* model, cm_polygon_s* p1, cm_polygon_s* p2);
    void ReplacePolygons(koCollisionModelLocal* model, cm_node_s* node, cm_polygon_s* p1, cm_polygon_s* p2,
                         cm_polygon_s* newp);
    void FindInternalEdges(koCollisionModelLocal* model, cm_node_s* node);
    void FindInternalPolygonEdges(koCollisionModelLocal* model, cm_node_s* node, cm_polygon_s* polygon);
    void FindInternalEdgesOnPolygon(koCollisionModelLocal* model, cm_polygon_s* p1, cm_polygon_s* p2);
    bool PointInsidePolygon(koCollisionModelLocal* model, cm_polygon_s* p, const koVec3& v);
    void FindContainedEdges(koCollisionModelLocal* model, cm_polygon_s* p);
    void CalculateEdgeNormals(koCollisionModelLocal* model, cm_node_s* node);
    void OptimizeArrays(koCollisionModelLocal* model);
    void RemapEdges(cm_node_s* node, int* edgeRemap);

    koStr mapName;
    uint64_t mapFileTime;
    int loaded;
    int checkCount;
    int maxModels;
    int numModels;
    koCollisionModelLocal** models;
    cm_polygonRef_s* trmPolygons[CM_MAX_TRACEMODEL_POLYGONS];
    cm_brushRef_s* trmBrushes[1];
    const koMaterial* trmMaterial;
    int numProcNodes;
    cm_procNode_s* procNodes;
    bool getContacts;
    contactInfo_t* contacts;
    int maxContacts;
    int numContacts;
    int numInlinedProcClipModels;
    // Length of the text being read: a count of records cannot exceed what
    // the rest of the text could hold.
    int parseTextLength;
    // The file being read was refused for a value out of bounds.
    bool parseRefused = false;
    // The triangles the patches of the map being built are cut into.
    koPatchBudget patchBudget;
    // The side cuts the brushes of the map being built take, and their bound
    // (lowered only by tests).
    int64_t mapBrushCuts = 0;
    int64_t maxMapBrushCuts = CM_MAX_MAP_BRUSH_CUTS;
    // The builder's scratch, each manager's own so that two managers may
    // build on two threads at once.
    koHashIndex* cm_vertexHash = nullptr;
    koHashIndex* cm_edgeHash = nullptr;
    koBounds cm_modelBounds;
    cm_windingList_s* cm_windingList = nullptr;
    cm_windingList_s* cm_outList = nullptr;
    cm_windingList_s* cm_tmpList = nullptr;
};

extern koCollisionModelManagerLocal collisionModelManagerLocal;

// Tree helpers shared by the builder, the reader and the optimiser.
bool CM_R_InsideAllChildren(cm_node_s* node, const koBounds& bounds);
void CM_GetNodeBounds(koBounds* bounds, cm_node_s* node);
int CM_GetNodeContents(cm_node_s* node);
// The pairs of touching brushes, polygons and edges the models of a map are
// built from, weighed by the work of each: counted from the start of a map,
// and false once past their bound.
void CM_ResetTouchingPairs(const char* mapName);
bool CM_TouchingPairsLeft();
bool CM_TakeTouchingPair(int64_t weight = 1);

// The contents name table.
extern const char* cm_contentsNameByIndex[];
extern const int cm_contentsFlagByIndex[];

#endif
