#ifndef TW_AAS_AASFILELOCAL_H
#define TW_AAS_AASFILELOCAL_H

#include "aas/AASFile.h"

class koFile;
class koLexer;

// Deepest area tree a file may hold. The warning limit matches the trace
// stack; trees beyond the hard limit are refused so that no tree walk can
// run out of machine stack.
const int AAS_MAX_TREE_DEPTH_WARNING = 128;
const int AAS_MAX_TREE_DEPTH = 4096;
const int AAS_TRACE_STACK = 128;

class koAASFileLocal : public koAASFile {
public:
    koAASFileLocal();
    ~koAASFileLocal() override;

    koVec3 EdgeCenter(int edgeNum) const override;
    koVec3 FaceCenter(int faceNum) const override;
    koVec3 AreaCenter(int areaNum) const override;
    koBounds EdgeBounds(int edgeNum) const override;
    koBounds FaceBounds(int faceNum) const override;
    koBounds AreaBounds(int areaNum) const override;
    int PointAreaNum(const koVec3& origin) const override;
    int PointReachableAreaNum(const koVec3& origin, const koBounds& searchBounds, int areaFlags,
                              int excludeTravelFlags) const override;
    int BoundsReachableAreaNum(const koBounds& bounds, int areaFlags, int excludeTravelFlags) const override;
    void PushPointIntoAreaNum(int areaNum, koVec3& point) const override;
    bool Trace(aasTrace_s& trace, const koVec3& start, const koVec3& end) const override;
    void PrintInfo() const override;

    bool Load(const koStr& fileName, unsigned int mapFileCRC);
    // Reads a whole file from its text; name names it in messages. Load
    // runs it on the file it opened.
    bool LoadFromMemory(const char* text, int length, const char* sourceName, unsigned int mapFileCRC);
    bool Write(const koStr& fileName, unsigned int mapFileCRC);

    int MemorySize() const;
    int NumReachabilities() const;
    void Clear();
    void DeleteReachabilities();
    void DeleteClusters();
    void LinkReversedReachability();
    void FinishAreas();
    void Optimize();

    koVec3 AreaReachableGoal(int areaNum) const;
    int AreaContentsTravelFlags(int areaNum) const;
    int BoundsReachableAreaNum_r(int nodeNum, const koBounds& bounds, int areaFlags,
                                 int excludeTravelFlags) const;
    int MaxTreeDepth() const;
    void MaxTreeDepth_r(int nodeNum, int& depth, int& maxDepth) const;
    void ReportRoutingEfficiency() const;

    bool ParsePlanes(koLexer& src);
    bool ParseVertices(koLexer& src);
    bool ParseEdges(koLexer& src);
    bool ParseFaces(koLexer& src);
    bool ParseAreas(koLexer& src);
    bool ParseNodes(koLexer& src);
    bool ParsePortals(koLexer& src);
    bool ParseClusters(koLexer& src);
    bool ParseIndex(koLexer& src, koList<int>& index);
    bool ParseReachabilities(koLexer& src, int areaNum);

private:
    bool Parse(koLexer& src, unsigned int mapFileCRC);
    // Whether count records of at least minRecordBytes characters each can
    // still stand in the text; reported through the lexer when not.
    bool CountFits(koLexer& src, int count, int minRecordBytes) const;
    bool TraceLocal(aasTrace_s& trace, const koVec3& start, const koVec3& end, bool& overflow) const;
    bool ParseFeatureIndex(koLexer& src);
    bool ParseFeatures(koLexer& src);
    // Checks every number that a query follows: ranges, plane, vertex,
    // edge, face and area numbers, and that the nodes form a tree; sets the
    // tree depth.
    bool Validate(koLexer& src, int& treeDepth) const;
    bool AreaAcceptable(int areaNum, int areaFlags, int excludeTravelFlags) const;

    int textLength = 0;  // length of the text being loaded
    // Keys the special links of the text being loaded may still add.
    int specialKeysLeft = 0;
};

// Keys the special links of one file hold in all, far above what real files
// give: a few characters each, far more memory once read.
constexpr int AAS_MAX_SPECIAL_KEYS = 1 << 18;

bool Reachability_Read(koLexer& src, koReachability* reach);
bool Reachability_Write(koFile* fp, koReachability* reach);
// Reads at most *keysLeft keys when given, and takes those read from it.
bool Reachability_Special_Read(koLexer& src, koReachability_Special* reach, int* keysLeft = nullptr);
bool Reachability_Special_Write(koFile* fp, koReachability_Special* reach);

#endif
