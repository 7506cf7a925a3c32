// Replaced by the vertex cache of GL buffers.
#include <cstring>

#include "framework/CVarSystem.h"
#include "renderer/VertexCache.h"
#include "renderer/tr_local.h"

koCVar koVertexCache::r_showVertexCache(
    "r_showVertexCache", "0", CVF_INTEGER | CVF_RENDERER,
    "1 = report the vertex cache use each frame, 2 = also print every buffer bind");
koCVar koVertexCache::r_vertexBufferMegs("r_vertexBufferMegs", "32", CVF_INTEGER | CVF_RENDERER,
                                         "working-set size in megabytes of the vertex cache");

koVertexCache vertexCache;

void koVertexCache::Init() {}
void koVertexCache::Shutdown() {}
void koVertexCache::PurgeAll() {}
void koVertexCache::EndFrame() {}
bool koVertexCache::IsFast() {
    return false;
}
void koVertexCache::Alloc(void*, int, vertCache_s** buffer, bool) {
    *buffer = nullptr;
}
void koVertexCache::Touch(vertCache_s*) {}
// The copy lives in frame memory until the real cache keeps it in a GL buffer.
vertCache_s* koVertexCache::AllocFrameTemp(void* data, int size) {
    void* copy = R_FrameAlloc(size);
    memcpy(copy, data, size);
    return static_cast<vertCache_s*>(copy);
}
void koVertexCache::Free(vertCache_s*) {}
// A block here is the copy itself, in system memory.
void* koVertexCache::Position(vertCache_s* buffer) {
    return buffer;
}
void koVertexCache::UnbindIndex() {}
