#include "renderer/images/RenderAlloc.h"

#include <climits>
#include <cstring>

#include "framework/Common.h"
#include "library/Heap.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"

void* R_StaticAlloc(int bytes) {
    frontEndCounters.staticAllocs++;
    // the byte count lives as long as a session between resets; it stops at
    // the largest count instead of wrapping past it
    const long long total = static_cast<long long>(tr.staticAllocBytes) + bytes;
    tr.staticAllocBytes = total > INT_MAX ? INT_MAX : static_cast<int>(total);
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
    frontEndCounters.staticFrees++;
    Mem_Free(data);
}
