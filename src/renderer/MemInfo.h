#ifndef TW_RENDERER_MEMINFO_H
#define TW_RENDERER_MEMINFO_H

// The memory report: each subsystem writes its file and adds its totals.

#include <cstdint>

#include "library/Str.h"

struct MemInfo_t {
    koStr filebase;  // report files are named after it
    int64_t imageAssetsTotal = 0;
    int64_t modelAssetsTotal = 0;
};

#endif
