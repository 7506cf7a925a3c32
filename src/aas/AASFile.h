/*
 * Holds one map's navigation data as flat arrays that refer to each other by number. An area takes
 * a run of faceIndex, whose signed entries name faces; a face takes a run of edgeIndex, whose
 * signed entries name edges; an edge names two vertices. The nodes form a tree whose leaves are
 * areas or solid space, and each area heads a linked list of travel links. koAASFile leaves the
 * geometric queries to a derived class. The static asserts fix sizes and offsets, so a changed
 * field stops the compile.
 */
#ifndef TW_AAS_AASFILE_H
#define TW_AAS_AASFILE_H

// The navigation (area awareness) data of one map. The game module reads the
// records and the members of koAASFile directly and calls its virtual
// operations, so field order, widths and the slot order are a binary
// interface.

#include <cstddef>
#include <cstdint>

#include "aas/AASSettings.h"
#include "library/Dict.h"
#include "library/HashIndex.h"
#include "library/List.h"
#include "library/Str.h"
#include "library/geometry/Bounds.h"
#include "library/geometry/PlaneSet.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

// Travel type of a link that carries a dictionary (koReachability_Special).
const int AAS_TRAVEL_SPECIAL = 4096;

// Face flag bits the engine tests.
const int AAS_FACEFLAG_EDGES_A = 0x2;
const int AAS_FACEFLAG_FLOOR = 0x4;
// Area flag bits the engine tests.
const int AAS_AREAFLAG_NO_GOAL = 0x10;
const int AAS_AREAFLAG_GOAL_A = 0x40;
const int AAS_AREAFLAG_GOAL_B = 0x80;
// Area contents bit and the travel flags derived from it.
const int AAS_AREACONTENTS_WATER = 0x2;
const int AAS_TRAVELFLAG_WATER = 0x200000;
const int AAS_TRAVELFLAG_AIR = 0x400000;

struct aasEdge_s {
    // Plain indices into vertices, without a sign; Validate refuses a file where either is out of
    // range.
    int32_t vertexNum[2];
};
static_assert(sizeof(aasEdge_s) == 8, "aasEdge_s size");

// The edges are edgeIndex[firstEdge] and the entries after it: firstEdge 8 with numEdges 4 takes
// entries 8 to 11. The text gives firstEdge before numEdges, the reverse of the order here.
struct aasFace_s {
    // Must be below planes.Num(); with 16 bits a face can name only the first 65536 planes.
    uint16_t planeNum;
    uint16_t flags;
    int32_t numEdges;
    int32_t firstEdge;
    int16_t value2;
    int16_t value3;
};
static_assert(sizeof(aasFace_s) == 16, "aasFace_s size");
static_assert(offsetof(aasFace_s, flags) == 2 && offsetof(aasFace_s, numEdges) == 4 &&
                  offsetof(aasFace_s, firstEdge) == 8 && offsetof(aasFace_s, value2) == 12 &&
                  offsetof(aasFace_s, value3) == 14,
              "aasFace_s offsets");

class koReachability;

// ParseAreas starts from a zeroed record and takes the flags, contents, face run and value4 to
// value7 from the text. The bounds and the center are not in the text.
struct aasArea_s {
    int32_t numFaces;
    int32_t firstFace;
    koBounds bounds;
    koVec3 center;
    int32_t extra32;
    uint16_t flags;
    uint16_t contents;
    int16_t value4;
    int16_t value5;
    // Not in the text: ParseReachabilities derives it from the contents through
    // AreaContentsTravelFlags.
    int32_t travelFlags;
    // Head of the links that leave this area, chained through koReachability::next; null when
    // there are none.
    koReachability* reach;
    // Null while the areas are being read; LinkReversedReachability runs once all of them are in.
    koReachability* rev_reach;
    int16_t value6;
    int16_t value7;
    int64_t extra64;
};
static_assert(sizeof(aasArea_s) == 96, "aasArea_s size");
static_assert(offsetof(aasArea_s, firstFace) == 4 && offsetof(aasArea_s, bounds) == 8 &&
                  offsetof(aasArea_s, center) == 32 && offsetof(aasArea_s, extra32) == 44 &&
                  offsetof(aasArea_s, flags) == 48 && offsetof(aasArea_s, contents) == 50 &&
                  offsetof(aasArea_s, value4) == 52 && offsetof(aasArea_s, value5) == 54 &&
                  offsetof(aasArea_s, travelFlags) == 56 && offsetof(aasArea_s, reach) == 64 &&
                  offsetof(aasArea_s, rev_reach) == 72 && offsetof(aasArea_s, value6) == 80 &&
                  offsetof(aasArea_s, value7) == 82 && offsetof(aasArea_s, extra64) == 88,
              "aasArea_s offsets");

// As 0 means solid, a child can name neither node 0 nor area 0, and the root is node 1. A child of
// 5 is node 5, a child of -5 is area 5.
struct aasNode_s {
    // Two bytes of padding follow, which is why children starts at offset 4.
    uint16_t planeNum;
    int32_t children[2];  // front, back: > 0 node, < 0 negated area, 0 solid
};
static_assert(sizeof(aasNode_s) == 12, "aasNode_s size");
static_assert(offsetof(aasNode_s, children) == 4, "aasNode_s offsets");

struct aasPortal_s {
    int16_t value0;
    int16_t value1;
    int16_t value2;
    int16_t value3;
    int16_t value4;
    // Not part of the text; ParsePortals sets it to 0 and Write leaves it out.
    int16_t extra16;
};
static_assert(sizeof(aasPortal_s) == 12, "aasPortal_s size");
static_assert(offsetof(aasPortal_s, value4) == 8 && offsetof(aasPortal_s, extra16) == 10,
              "aasPortal_s offsets");

struct aasCluster_s {
    int32_t value0;
    int32_t numReachableAreas;
    // Comes before value2 in memory but after it in the text, so the reader and the writer must go
    // by field name.
    int32_t value3;
    int32_t value2;
};
static_assert(sizeof(aasCluster_s) == 16, "aasCluster_s size");
static_assert(offsetof(aasCluster_s, numReachableAreas) == 4 && offsetof(aasCluster_s, value3) == 8 &&
                  offsetof(aasCluster_s, value2) == 12,
              "aasCluster_s offsets");

// The text runs from value0 to value6, which is not the order here. Four 16-bit fields followed by
// four bytes give 12 bytes without padding.
struct aasFeature_s {
    int16_t value4;
    int16_t value5;
    int16_t value6;
    int16_t value0;
    uint8_t value2;
    uint8_t value3;
    uint8_t value1;
    uint8_t extra8;
};
static_assert(sizeof(aasFeature_s) == 12, "aasFeature_s size");
static_assert(offsetof(aasFeature_s, value0) == 6 && offsetof(aasFeature_s, value2) == 8 &&
                  offsetof(aasFeature_s, value3) == 9 && offsetof(aasFeature_s, value1) == 10 &&
                  offsetof(aasFeature_s, extra8) == 11,
              "aasFeature_s offsets");

// A travel link between two areas; a plain record without virtual operations.
class koReachability {
public:
    // Also tells the class of the record: only a link with AAS_TRAVEL_SPECIAL may be cast to
    // koReachability_Special.
    int32_t travelType = 0;
    // The loader accepts 0 to 32767 and, once all areas are read, requires an area of that number
    // to exist.
    int16_t toAreaNum = 0;
    // Not in the text; ParseReachabilities fills in the number of the area that owns the link.
    int16_t fromAreaNum = 0;
    koVec3 start = koVec3(0.0f, 0.0f, 0.0f);
    koVec3 end = koVec3(0.0f, 0.0f, 0.0f);
    int32_t edgeNum = 0;
    uint16_t value5 = 0;
    uint8_t extraByte0 = 0;
    uint8_t extraByte1 = 0;
    // The loader puts each new link at the head, so the chain runs in the reverse of the order in
    // the text.
    koReachability* next = nullptr;
    koReachability* rev_next = nullptr;
    int64_t extra64 = 0;

    void CopyBase(koReachability& reach);
    friend struct koReachabilityLayout;
};

// Carries only compile-time checks; being a friend, it could also name members that are not
// public.
struct koReachabilityLayout {
    static_assert(sizeof(koReachability) == 64, "koReachability size");
    static_assert(offsetof(koReachability, toAreaNum) == 4 && offsetof(koReachability, fromAreaNum) == 6 &&
                      offsetof(koReachability, start) == 8 && offsetof(koReachability, end) == 20 &&
                      offsetof(koReachability, edgeNum) == 32 && offsetof(koReachability, value5) == 36 &&
                      offsetof(koReachability, extraByte0) == 38 &&
                      offsetof(koReachability, extraByte1) == 39 && offsetof(koReachability, next) == 40 &&
                      offsetof(koReachability, rev_next) == 48 && offsetof(koReachability, extra64) == 56,
                  "koReachability offsets");
};

// The base has no virtual destructor, so a special link must be deleted through this type; a
// delete through koReachability would be undefined and would not run the dictionary's destructor.
class koReachability_Special : public koReachability {
public:
    koDict dict;
};
static_assert(offsetof(koReachability_Special, dict) == 64, "koReachability_Special::dict");

// The in/out record of a trace through the area tree.
struct aasTrace_s {
    int32_t flags = 0;          // in: area flags that stop the trace
    int32_t travelFlags = 0;    // in: travel flags that stop the trace
    int32_t maxAreas = 0;       // in: room in areas and points
    int32_t getOutOfSolid = 0;  // in: a start in solid space goes on until it leaves it
    float fraction = 0.0f;
    koVec3 endpos = koVec3(0.0f, 0.0f, 0.0f);
    int32_t planeNum = 0;
    int32_t lastAreaNum = 0;
    int32_t blockingAreaNum = 0;
    int32_t numAreas = 0;
    int32_t* areas = nullptr;  // in: caller's array or null
    koVec3* points = nullptr;  // in: caller's array or null
};
static_assert(sizeof(aasTrace_s) == 64, "aasTrace_s size");
static_assert(offsetof(aasTrace_s, fraction) == 16 && offsetof(aasTrace_s, endpos) == 20 &&
                  offsetof(aasTrace_s, planeNum) == 32 && offsetof(aasTrace_s, lastAreaNum) == 36 &&
                  offsetof(aasTrace_s, blockingAreaNum) == 40 && offsetof(aasTrace_s, numAreas) == 44 &&
                  offsetof(aasTrace_s, areas) == 48 && offsetof(aasTrace_s, points) == 56,
              "aasTrace_s offsets");

class koAASFile {
public:
    // Virtual, so that FreeAAS can delete a koAASFileLocal through a pointer to this class.
    virtual ~koAASFile();

    virtual koVec3 EdgeCenter(int edgeNum) const = 0;
    virtual koVec3 FaceCenter(int faceNum) const = 0;
    virtual koVec3 AreaCenter(int areaNum) const = 0;
    virtual koBounds EdgeBounds(int edgeNum) const = 0;
    virtual koBounds FaceBounds(int faceNum) const = 0;
    virtual koBounds AreaBounds(int areaNum) const = 0;
    virtual int PointAreaNum(const koVec3& origin) const = 0;
    virtual int PointReachableAreaNum(const koVec3& origin, const koBounds& searchBounds, int areaFlags,
                                      int excludeTravelFlags) const = 0;
    virtual int BoundsReachableAreaNum(const koBounds& bounds, int areaFlags,
                                       int excludeTravelFlags) const = 0;
    virtual void PushPointIntoAreaNum(int areaNum, koVec3& point) const = 0;
    virtual bool Trace(aasTrace_s& trace, const koVec3& start, const koVec3& end) const = 0;
    virtual void PrintInfo() const = 0;
    // From here on the base class supplies the bodies; the queries above are pure and must come
    // from the derived class.
    virtual void ClearTactical();
    virtual int GetNumFeatureIndexes() const;
    virtual int& GetFeatureIndex(int index);
    virtual int AppendFeatureIndex(int& value);
    virtual int GetNumFeatures() const;
    virtual aasFeature_s& GetFeature(int index);
    virtual int AppendFeature(aasFeature_s& feature);
    virtual koAASSettings& GetSettings();
    virtual void SetSettings(const koAASSettings& in);

    koStr name;
    // Load and Write store the number their caller passes, which for Load may be 0, not the one
    // found in the text.
    uint32_t crc;
    koPlaneSet planes;
    koList<koVec3> vertices;
    koList<aasEdge_s> edges;
    // Signed edge numbers: 7 and -7 both name edge 7. Validate requires the number without its
    // sign to be below edges.Num().
    koList<int> edgeIndex;
    koList<aasFace_s> faces;
    // Signed face numbers, read and checked in the same way as edgeIndex.
    koList<int> faceIndex;
    koList<aasArea_s> areas;
    // Entry 0 is a filler that no child can name; a walk starts at entry 1.
    koList<aasNode_s> nodes;
    koList<aasPortal_s> portals;
    koList<int> portalIndex;
    koList<aasCluster_s> clusters;
    koList<int> featureIndex;
    koList<aasFeature_s> features;
    koAASSettings settings;

protected:
    // Protected, so that only a derived class can be created. The number needs a starting value
    // because a plain integer has none of its own.
    koAASFile() : crc(0) {}
    // Frees every reachability of every area (a special one with its
    // dictionary) and empties the chains.
    void FreeReachabilities();

    friend struct koAASFileLayout;
};

// The virtual table pointer takes the first 8 bytes, so name starts at 8. Each list takes 24
// bytes: twelve of them from offset 128 end at 128 + 12 * 24 = 416, where settings starts.
struct koAASFileLayout {
    static_assert(offsetof(koAASFile, name) == 8, "koAASFile::name");
    static_assert(offsetof(koAASFile, crc) == 48, "koAASFile::crc");
    static_assert(offsetof(koAASFile, planes) == 56, "koAASFile::planes");
    static_assert(offsetof(koAASFile, vertices) == 128, "koAASFile::vertices");
    static_assert(offsetof(koAASFile, edges) == 152, "koAASFile::edges");
    static_assert(offsetof(koAASFile, edgeIndex) == 176, "koAASFile::edgeIndex");
    static_assert(offsetof(koAASFile, faces) == 200, "koAASFile::faces");
    static_assert(offsetof(koAASFile, faceIndex) == 224, "koAASFile::faceIndex");
    static_assert(offsetof(koAASFile, areas) == 248, "koAASFile::areas");
    static_assert(offsetof(koAASFile, nodes) == 272, "koAASFile::nodes");
    static_assert(offsetof(koAASFile, portals) == 296, "koAASFile::portals");
    static_assert(offsetof(koAASFile, portalIndex) == 320, "koAASFile::portalIndex");
    static_assert(offsetof(koAASFile, clusters) == 344, "koAASFile::clusters");
    static_assert(offsetof(koAASFile, featureIndex) == 368, "koAASFile::featureIndex");
    static_assert(offsetof(koAASFile, features) == 392, "koAASFile::features");
    static_assert(offsetof(koAASFile, settings) == 416, "koAASFile::settings");
    static_assert(sizeof(koAASFile) == 664, "koAASFile size");
};

#endif
