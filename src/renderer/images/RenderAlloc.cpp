#include "renderer/images/RenderAlloc.h"

#include <cstring>

#include "framework/Common.h"
#include "library/Heap.h"

static renderAllocCounts_t staticAllocCounts;

void* R_StaticAlloc(int bytes) {
    staticAllocCounts.allocations++;
    staticAllocCounts.bytes += bytes;
    if (bytes == 0) {
        return nullptr;
    }
    void* buf = Mem_Alloc(bytes);
    if (buf == nullptr && bytes != 0) {
        common->FatalError("R_StaticAlloc failed on %i bytes", bytes);
    }
    return buf;
}

void* R_ClearedStaticAlloc(int bytes) {
    void* buf = R_StaticAlloc(bytes);
    if (buf != nullptr) {
        std::memset(buf, 0, static_cast<size_t>(bytes));
    }
    return buf;
}

void R_StaticFree(void* data) {
    staticAllocCounts.frees++;
    Mem_Free(data);
}

const renderAllocCounts_t& R_StaticAllocCounts() {
    return staticAllocCounts;
}
