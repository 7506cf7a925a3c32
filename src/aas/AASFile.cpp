// The file object's own operations, construction and housekeeping.

#include "aas/AASFile.h"

#include "aas/AASFileLocal.h"
#include "framework/Common.h"

// Keeps the navigation file's lists and the travel links between its areas. Each area heads a
// chain of heap-allocated links through next, and the area list owns them through that chain. The
// reverse chains through rev_next thread the same objects by destination area and own nothing.
// Freeing therefore walks the forward chains alone, and has to happen while the areas still exist.
void koReachability::CopyBase(koReachability& reach) {
    travelType = reach.travelType;
    toAreaNum = reach.toAreaNum;
    start = reach.start;
    end = reach.end;
    edgeNum = reach.edgeNum;
    value5 = reach.value5;
}

// A special link is created as its derived class and must go back as one.
static void AAS_FreeReachability(koReachability* reach) {
    // travelType alone picks the delete, so it must match the class the link was allocated as.
    // CopyBase overwrites this field too.
    if (reach->travelType == AAS_TRAVEL_SPECIAL) {
        delete static_cast<koReachability_Special*>(reach);
    } else {
        delete reach;
    }
}

koAASFile::~koAASFile() {
    FreeReachabilities();
}

void koAASFile::FreeReachabilities() {
    for (int i = 0; i < areas.Num(); i++) {
        koReachability* reach = areas[i].reach;
        while (reach != nullptr) {
            // Read before the delete, since the link holds the pointer to its successor.
            koReachability* next = reach->next;
            AAS_FreeReachability(reach);
            reach = next;
        }
        areas[i].reach = nullptr;
        // The reverse chain ran through links that this loop deletes, some of them owned by other
        // areas, so its head must go too.
        areas[i].rev_reach = nullptr;
    }
}

void koAASFile::ClearTactical() {}

int koAASFile::GetNumFeatureIndexes() const {
    return featureIndex.Num();
}

int& koAASFile::GetFeatureIndex(int index) {
    return featureIndex[index];
}

int koAASFile::AppendFeatureIndex(int& value) {
    return featureIndex.Append(value);
}

int koAASFile::GetNumFeatures() const {
    return features.Num();
}

aasFeature_s& koAASFile::GetFeature(int index) {
    return features[index];
}

int koAASFile::AppendFeature(aasFeature_s& feature) {
    return features.Append(feature);
}

koAASSettings& koAASFile::GetSettings() {
    return settings;
}

void koAASFile::SetSettings(const koAASSettings& in) {
    settings = in;
}

koAASFileLocal::koAASFileLocal() {
    planes.SetGranularity(4096);
    vertices.SetGranularity(4096);
    edges.SetGranularity(4096);
    edgeIndex.SetGranularity(4096);
    faces.SetGranularity(1024);
    faceIndex.SetGranularity(4096);
    areas.SetGranularity(1024);
    nodes.SetGranularity(1024);
    portals.SetGranularity(1024);
    portalIndex.SetGranularity(4096);
    clusters.SetGranularity(1024);
}

// Nothing to free here: the base destructor runs next and releases the links.
koAASFileLocal::~koAASFileLocal() {}

// Reachabilities are freed here as well: the area list that holds their
// chains is released, so keeping them would only lose them.
void koAASFileLocal::Clear() {
    // Must come before areas.Clear(), because the chains are reached only through the areas.
    DeleteReachabilities();
    planes.Clear();
    vertices.Clear();
    edges.Clear();
    edgeIndex.Clear();
    faces.Clear();
    faceIndex.Clear();
    areas.Clear();
    nodes.Clear();
    portals.Clear();
    portalIndex.Clear();
    clusters.Clear();
}

void koAASFileLocal::DeleteReachabilities() {
    FreeReachabilities();
}

// Unlike Clear, this leaves one zeroed portal and one zeroed cluster at index 0, so the next ones
// appended get index 1.
void koAASFileLocal::DeleteClusters() {
    portals.Clear();
    portalIndex.Clear();
    clusters.Clear();
    const aasPortal_s portal = {};
    portals.Append(portal);
    const aasCluster_s cluster = {};
    clusters.Append(cluster);
}

// Expects every rev_reach to be null on entry. Run twice, an area entered by a single link would
// get that link as its own rev_next, an endless chain.
void koAASFileLocal::LinkReversedReachability() {
    const int numAreas = areas.Num();
    for (int i = 0; i < numAreas; i++) {
        for (koReachability* reach = areas[i].reach; reach != nullptr; reach = reach->next) {
            // A link to an area the file does not hold has nowhere to enter.
            if (reach->toAreaNum < 0 || reach->toAreaNum >= numAreas) {
                // Set even for a skipped link, so that no old pointer stays in it.
                reach->rev_next = nullptr;
                continue;
            }
            aasArea_s& to = areas[reach->toAreaNum];
            // Pushes at the front: links from areas 1 and 3 into area 5 end up chained as 3, then
            // 1.
            reach->rev_next = to.rev_reach;
            to.rev_reach = reach;
        }
    }
}

void koAASFileLocal::FinishAreas() {
    for (int i = 0; i < areas.Num(); i++) {
        areas[i].center = AreaReachableGoal(i);
        areas[i].bounds = AreaBounds(i);
    }
}

// Counts along the forward chains, which hold each link once, including those left out of the
// reverse chains.
int koAASFileLocal::NumReachabilities() const {
    int count = 0;
    for (int i = 0; i < areas.Num(); i++) {
        for (const koReachability* reach = areas[i].reach; reach != nullptr; reach = reach->next) {
            count++;
        }
    }
    return count;
}

// An estimate from fixed entry sizes over allocated, not used, slots: 4096 allocated planes count
// as 65536 + 24 bytes. Links count 64 bytes each, special or not.
int koAASFileLocal::MemorySize() const {
    const int listSize = 24;
    int size = 0;
    size += planes.NumAllocated() * 16 + listSize;
    size += vertices.NumAllocated() * 12 + listSize;
    size += edges.NumAllocated() * 8 + listSize;
    size += edgeIndex.NumAllocated() * 4 + listSize;
    size += faces.NumAllocated() * 16 + listSize;
    size += faceIndex.NumAllocated() * 4 + listSize;
    size += areas.NumAllocated() * 96 + listSize;
    size += nodes.NumAllocated() * 12 + listSize;
    size += portals.NumAllocated() * 12 + listSize;
    size += portalIndex.NumAllocated() * 4 + listSize;
    size += clusters.NumAllocated() * 16 + listSize;
    size += NumReachabilities() * 64;
    return size;
}

void koAASFileLocal::PrintInfo() const {
    // The shift rounds down to whole KB, so 2047 bytes print as 1.
    common->Printf("%6d KB file size\n", MemorySize() >> 10);
    common->Printf("%6d areas\n", areas.Num());
    common->Printf("%6d max tree depth\n", MaxTreeDepth());
    ReportRoutingEfficiency();
}
