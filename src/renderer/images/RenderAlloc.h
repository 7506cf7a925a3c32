#ifndef TW_RENDERER_RENDERALLOC_H
#define TW_RENDERER_RENDERALLOC_H

// The renderer's counted allocations: pixel blocks and other front-end
// buffers come from here so the render system can report what it holds.

struct renderAllocCounts_t {
    int allocations;
    int frees;
    long long bytes;
};

void* R_StaticAlloc(int bytes);
void* R_ClearedStaticAlloc(int bytes);
void R_StaticFree(void* data);
const renderAllocCounts_t& R_StaticAllocCounts();

#endif
