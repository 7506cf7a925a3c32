#ifndef TW_TOOLS_MAPCOMPILER_PRELIGHT_H
#define TW_TOOLS_MAPCOMPILER_PRELIGHT_H

// Lights and the world's groups: precomputed shadow volumes, and groups
// carved into the parts each light reaches and the rest.

#include <vector>

#include "tools/mapcompiler/DmapGlobals.h"

// The parts of the triangle inside and outside the light's volume, as new
// lists; a triangle wholly on one side is copied with its exact corners.
void ClipTriByLight(const mapLight_t* light, const mapTri_s* tri, mapTri_s** in, mapTri_s** out);

// The world's surface groups filed by place, so that a light visits only the
// groups near it, in the order the areas hold them, instead of every group of
// every area. The groups' bounds must be set.
class koGroupGrid {
public:
    explicit koGroupGrid(const uEntity_t* e);

    // The groups whose bounds may reach the box (each group whose bounds
    // meet it on every axis, and perhaps others), in the areas' order.
    void Near(const koBounds& box, std::vector<optimizeGroup_s*>& out);

private:
    static constexpr int MAX_CELLS_ACROSS = 1024;
    static constexpr long long MAX_CELLS_PER_GROUP = 64;

    // Finite, and not turned inside out.
    static bool IsBox(const koBounds& b);
    // The cells a box covers, clamped into the grid: monotonic in the
    // coordinates, so two boxes that meet share a cell. False when the box
    // misses every filed group.
    bool CellRange(const koBounds& box, int lo[3], int hi[3]) const;
    int Cell(float v, int axis) const;
    static long long CellCount(const int lo[3], const int hi[3]);
    template <typename visit_t>
    void ForCells(const int lo[3], const int hi[3], const visit_t& visitCell) const {
        for (int z = lo[2]; z <= hi[2]; z++) {
            for (int y = lo[1]; y <= hi[1]; y++) {
                for (int x = lo[0]; x <= hi[0]; x++) {
                    visitCell((z * dims[1] + y) * dims[0] + x);
                }
            }
        }
    }

    std::vector<optimizeGroup_s*> groups;  // the areas' groups, in order
    koBounds extent;
    int dims[3] = {1, 1, 1};
    float scale[3] = {0.0f, 0.0f, 0.0f};
    std::vector<int> cellStart;   // per cell, where its groups start in cellGroups
    std::vector<int> cellGroups;  // group numbers, per cell in turn
    std::vector<int> everywhere;  // groups not filed: met by every box
    std::vector<unsigned> seen;   // per group, the last visit that took it
    unsigned visit = 0;
    std::vector<int> found;
};

#endif
