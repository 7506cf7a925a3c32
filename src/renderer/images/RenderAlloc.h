#ifndef TW_RENDERER_RENDERALLOC_H
#define TW_RENDERER_RENDERALLOC_H

// The renderer's counted allocations: pixel blocks and other front-end
// buffers come from here. Each allocation and free counts in the render
// system's per-frame counters (`staticAllocs`, `staticFrees`, shown by
// r_showAlloc) and the bytes asked for add up in `tr.staticAllocBytes`.

void* R_StaticAlloc(int bytes);
void* R_ClearedStaticAlloc(int bytes);
void R_StaticFree(void* data);

#endif
