#ifndef TW_RENDERER_VERTEXCACHE_H
#define TW_RENDERER_VERTEXCACHE_H

// Vertex and index data the back end draws from: static blocks, each in its
// own GL buffer, kept until freed; frame pieces appended to one of two large
// buffers that alternate between frames. Without buffer objects the same
// blocks live in system memory.

#include <cstdint>

class koCVar;
class koCmdArgs;

enum vertBlockState_t : int {
    BLOCK_FREE = 0,
    BLOCK_STATIC = 1,
    BLOCK_FRAME_BUFFER = 2,
    BLOCK_FRAME_TEMP = 3,
};

struct vertCache_s {
    unsigned int bufferObject;    // 0 in system-memory mode
    unsigned char* systemMemory;  // the data in system-memory mode
    bool isIndexBuffer;
    int offset;  // inside the buffer; 0 for static blocks
    int size;
    vertBlockState_t state;
    vertCache_s** ownerSlot;  // the handle Alloc filled, cleared on release
    vertCache_s* next;
    vertCache_s* prev;
    int lastFrameUsed;
    bool freePending;  // freed this frame: still drawable, no longer the caller's
};

class koVertexCache {
public:
    koVertexCache();
    ~koVertexCache();

    void Init();
    void Shutdown();
    void PurgeAll();
    void EndFrame();
    void List();
    bool IsFast();
    void Alloc(void* data, int size, vertCache_s** buffer, bool indexBuffer = false);
    void Touch(vertCache_s* buffer);
    void Free(vertCache_s* buffer);
    vertCache_s* AllocFrameTemp(void* data, int size);
    void* Position(vertCache_s* buffer);
    void UnbindIndex();
    void ActuallyFree(vertCache_s* block);

    // The frame piece list lengths and counters, for statistics and tests.
    int StaticBlockCount() const { return staticBlockCount; }
    int StaticBytesTotal() const { return staticBytesTotal; }
    int FrameTempBytes() const { return frameTempBytes; }
    int FrameBufferIndex() const { return frameBufferIndex; }
    bool FrameTempOverflowed() const { return frameTempOverflowed; }
    const vertCache_s* FrameBuffer(int i) const { return frameBuffers[i]; }

    static koCVar r_showVertexCache;
    static koCVar r_vertexBufferMegs;

private:
    void Start(bool announce);
    void StartIfNeeded();
    static int ListLength(const vertCache_s& head);
    static void Unlink(vertCache_s* block);
    static void InsertAtFront(vertCache_s* block, vertCache_s* head);
    vertCache_s* NewHeaders(vertCache_s* head, bool withBufferNames);

    int staticBlockCount;
    int staticBytesTotal;
    int staticBytesThisFrame;
    int staticAllocsThisFrame;
    int frameTempBytes;
    int frameTempAllocs;
    int frameNumber;
    int frameBufferIndex;
    bool systemMemoryMode;
    bool fillingFrameBuffer;
    bool frameTempOverflowed;
    bool initialized;
    vertCache_s* frameBuffers[2];
    int frameBufferBytes;

    // header pool: arrays of 1024 headers, chained through their first header's next
    struct headerChunk_t;
    headerChunk_t* headerChunks;

    vertCache_s freeStaticBlocks;
    vertCache_s freeTempBlocks;
    vertCache_s tempBlocks;
    vertCache_s pendingFree;
    vertCache_s staticBlocks;
};

extern koVertexCache vertexCache;

void R_ListVertexCache_f(const koCmdArgs& args);

#endif
