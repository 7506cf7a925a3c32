#ifndef TW_TOOLS_MAPCOMPILER_GRIDCELLS_H
#define TW_TOOLS_MAPCOMPILER_GRIDCELLS_H

// Square cells over the x and y of a box, so that work on one item of the
// map compiler looks only at the items near it.

#include <algorithm>
#include <cmath>

#include "library/geometry/Bounds.h"

// The cell of a coordinate never decreases as the coordinate grows, so two
// boxes that touch or overlap always share a cell: a search over the cells a
// box reaches finds everything a test of all boxes would.
class koOptCells {
public:
    // Cells for about `count` items over the bounds; false when a bound is
    // not finite (the callers then test everything against everything).
    bool Init(const koBounds& bounds, int count) {
        for (int i = 0; i < 2; i++) {
            if (!std::isfinite(bounds[0][i]) || !std::isfinite(bounds[1][i]) || bounds[1][i] < bounds[0][i]) {
                return false;
            }
        }
        const double w = static_cast<double>(bounds[1].x) - bounds[0].x;
        const double h = static_cast<double>(bounds[1].y) - bounds[0].y;
        const double area = std::max(w * h, std::max(w, h) * std::max(w, h) / std::max(count, 1));
        size = area > 0.0 ? std::sqrt(area / std::max(count, 1)) : 1.0;
        cellsX = static_cast<int>(std::min(1024.0, std::ceil(w / size))) + 1;
        cellsY = static_cast<int>(std::min(1024.0, std::ceil(h / size))) + 1;
        size = std::max(size, std::max(w / cellsX, h / cellsY));
        originX = bounds[0].x;
        originY = bounds[0].y;
        return true;
    }
    // Cells `factor` times as wide as those of `finer`, over the same space.
    void InitCoarser(const koOptCells& finer, int factor) {
        size = finer.size * factor;
        cellsX = (finer.cellsX + factor - 1) / factor;
        cellsY = (finer.cellsY + factor - 1) / factor;
        originX = finer.originX;
        originY = finer.originY;
    }
    int X(double x) const { return Clamp(std::floor((x - originX) / size), cellsX); }
    int Y(double y) const { return Clamp(std::floor((y - originY) / size), cellsY); }
    int Count() const { return cellsX * cellsY; }
    // Whether a point of the cell can lie between `low` and `high` from
    // (x, y); the cell is taken a little larger than it is, for the
    // rounding of the cell a point was given.
    bool MayHoldBetween(int cx, int cy, double x, double y, double low, double high) const {
        const double slack = size * 1e-6 + 1e-6;
        const double x0 = originX + cx * size - slack;
        const double x1 = originX + (cx + 1) * size + slack;
        const double y0 = originY + cy * size - slack;
        const double y1 = originY + (cy + 1) * size + slack;
        const double nearX = x < x0 ? x0 - x : (x > x1 ? x - x1 : 0.0);
        const double nearY = y < y0 ? y0 - y : (y > y1 ? y - y1 : 0.0);
        const double farX = std::max(std::fabs(x - x0), std::fabs(x - x1));
        const double farY = std::max(std::fabs(y - y0), std::fabs(y - y1));
        return nearX * nearX + nearY * nearY <= high * high &&
               farX * farX + farY * farY >= low * low * (1.0 - 1e-5);
    }
    int Index(int x, int y) const { return y * cellsX + x; }

    double size = 1.0;
    double originX = 0.0;
    double originY = 0.0;
    int cellsX = 1;
    int cellsY = 1;

private:
    static int Clamp(double cell, int count) {
        // a NaN coordinate lands in cell 0, the comparisons being false
        return cell >= count - 1 ? count - 1 : (cell > 0.0 ? static_cast<int>(cell) : 0);
    }
};

#endif
