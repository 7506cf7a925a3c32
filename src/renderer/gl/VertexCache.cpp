// The vertex cache: static blocks and alternating frame buffers, in GL
// buffer objects or in system memory.

#include "renderer/gl/VertexCache.h"

#include <GL/glew.h>

#include <cstring>
#include <initializer_list>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "library/Heap.h"
#include "library/simd/Simd.h"
#include "renderer/GLConfig.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"

// Any value but 0 makes EndFrame print a summary of the frame; 2 also makes Position print each
// buffer it binds.
koCVar koVertexCache::r_showVertexCache("r_showVertexCache", "0", CVF_INTEGER | CVF_RENDERER, "");
// Init raises this to at least 8 and List prints it. The size of the frame buffers comes from
// FRAME_BUFFER_BYTES.
koCVar koVertexCache::r_vertexBufferMegs("r_vertexBufferMegs", "32", CVF_INTEGER | CVF_RENDERER, "");

extern koCVar r_useVertexBuffers;
extern koCVar r_useIndexBuffers;

koVertexCache vertexCache;

static constexpr int EXPAND_HEADERS = 1024;
// 2 * 1024 * 1024 bytes for each of the two frame buffers, which List prints as 2048k.
static constexpr int FRAME_BUFFER_BYTES = 2097152;

// Headers are allocated in chunks that stay put until Shutdown, so a vertCache_s pointer remains a
// valid address while its header moves between lists.
struct koVertexCache::headerChunk_t {
    headerChunk_t* next;
    vertCache_s headers[EXPAND_HEADERS];
};

// Falls back to memcpy because geometry may be stored before SIMDProcessor is set.
static void CopyBytes(void* dst, const void* src, int size) {
    if (SIMDProcessor) {
        SIMDProcessor->Memcpy(dst, src, size);
    } else {
        std::memcpy(dst, src, static_cast<size_t>(size));
    }
}

void R_ListVertexCache_f(const koCmdArgs&) {
    vertexCache.List();
}

// The state test matters: Free raises a fatal error for a frame piece or for a block that is
// already free.
void R_FreeVertexCacheBlock(vertCache_s* block) {
    // frame pieces go back with the frame; only static blocks are returned
    if (block && block->state == BLOCK_STATIC) {
        vertexCache.Free(block);
    }
}

// Runs during static initialisation for the global above, so it sets fields only and leaves GL,
// the heap and the console variables to Start.
koVertexCache::koVertexCache() {
    staticBlockCount = staticBytesTotal = 0;
    staticBytesThisFrame = staticAllocsThisFrame = 0;
    frameTempBytes = frameTempAllocs = 0;
    frameNumber = frameBufferIndex = 0;
    systemMemoryMode = fillingFrameBuffer = frameTempOverflowed = initialized = false;
    frameBuffers[0] = frameBuffers[1] = nullptr;
    frameBufferBytes = FRAME_BUFFER_BYTES;
    headerChunks = nullptr;
    for (vertCache_s* head : {&freeStaticBlocks, &freeTempBlocks, &tempBlocks, &pendingFree, &staticBlocks}) {
        std::memset(head, 0, sizeof(*head));
        // Each list is a ring through its head, and an empty one points at itself. Unlink and
        // InsertAtFront therefore need no null checks.
        head->next = head->prev = head;
    }
}

koVertexCache::~koVertexCache() {
    Shutdown();
}

// The block must be on a list. Its links are null afterwards, so a second Unlink without an insert
// in between would dereference null.
void koVertexCache::Unlink(vertCache_s* block) {
    block->next->prev = block->prev;
    block->prev->next = block->next;
    block->next = block->prev = nullptr;
}

// The block must be off any list. The old first block is relinked before head->next is
// overwritten, since that is the way to reach it.
void koVertexCache::InsertAtFront(vertCache_s* block, vertCache_s* head) {
    block->next = head->next;
    block->prev = head;
    head->next->prev = block;
    head->next = block;
}

int koVertexCache::ListLength(const vertCache_s& head) {
    int count = 0;
    for (const vertCache_s* block = head.next; block != &head; block = block->next) {
        count++;
    }
    return count;
}

// Adds 1024 free headers to the list and returns the one inserted last. The chunk is also chained
// to headerChunks, from which Shutdown frees it.
vertCache_s* koVertexCache::NewHeaders(vertCache_s* head, bool withBufferNames) {
    headerChunk_t* chunk =
        static_cast<headerChunk_t*>(Mem_ClearedAlloc(static_cast<int>(sizeof(headerChunk_t))));
    chunk->next = headerChunks;
    headerChunks = chunk;
    for (int i = 0; i < EXPAND_HEADERS; i++) {
        vertCache_s* block = &chunk->headers[i];
        block->state = BLOCK_FREE;
        // Static headers get a buffer name of their own. Temporary ones borrow the frame buffer's
        // name later, and in system memory mode the cleared value 0 stays, which is what sends the
        // other methods to systemMemory.
        if (withBufferNames && !systemMemoryMode) {
            glGenBuffersARB(1, &block->bufferObject);
        }
        InsertAtFront(block, head);
    }
    return head->next;
}

void koVertexCache::Init() {
    cmdSystem->AddCommand("listVertexCache", R_ListVertexCache_f, CMDF_RENDERER, "lists vertex cache");
    if (r_vertexBufferMegs.GetInteger() < 8) {
        r_vertexBufferMegs.SetInteger(8);
    }
    Start(true);
}

// Geometry made before the GL side started (or with none at all) still
// needs somewhere to go: the cache then starts by itself, quietly.
void koVertexCache::StartIfNeeded() {
    if (!initialized) {
        Start(false);
    }
}

void koVertexCache::Start(bool announce) {
    Shutdown();

    if (!r_useVertexBuffers.GetInteger() || !glConfig.vertexBufferObjectAvailable) {
        systemMemoryMode = true;
        // With no buffer objects there is nowhere to put an index buffer, so the setting is forced
        // off.
        r_useIndexBuffers.SetInteger(0);
        if (announce) {
            common->Printf("WARNING: vertex array range in virtual memory (SLOW)\n");
        }
    } else {
        systemMemoryMode = false;
        if (announce) {
            common->Printf("using ARB_vertex_buffer_object memory\n");
        }
    }
    frameBufferBytes = FRAME_BUFFER_BYTES;
    staticBytesTotal = 0;
    staticBlockCount = 0;
    // Has to be set before the Alloc calls below: Alloc calls StartIfNeeded, which would otherwise
    // enter Start again without end.
    initialized = true;

    void* junk = Mem_ClearedAlloc(frameBufferBytes);
    for (int i = 0; i < 2; i++) {
        // Makes Alloc ask for GL_STREAM_DRAW_ARB, as these buffers are rewritten frame after
        // frame.
        fillingFrameBuffer = true;
        Alloc(junk, frameBufferBytes, &frameBuffers[i]);
        vertCache_s* buffer = frameBuffers[i];
        // A frame buffer starts as a static block and is then taken off the static list, so
        // PurgeAll can't release it. The new state still lets Shutdown free its memory. Alloc has
        // counted both, so the static totals begin at 2 blocks and 4096k.
        buffer->state = BLOCK_FRAME_BUFFER;
        buffer->ownerSlot = nullptr;
        Unlink(buffer);
    }
    fillingFrameBuffer = false;
    Mem_Free(junk);

    // Clears the per-frame counts that the two allocations raised and picks the buffer for the
    // current frame.
    EndFrame();
}

// Walks the chunks and not the lists, so it also reaches the frame buffers, which are on no list.
// Owners' pointers are not reset here; PurgeAll does that for blocks on the static list.
void koVertexCache::Shutdown() {
    // buffer names stay with the driver, which frees them with the context
    while (headerChunks) {
        headerChunk_t* next = headerChunks->next;
        for (vertCache_s& block : headerChunks->headers) {
            // frame pieces only borrow their frame buffer's memory
            if (block.systemMemory && (block.state == BLOCK_STATIC || block.state == BLOCK_FRAME_BUFFER)) {
                Mem_Free(block.systemMemory);
            }
        }
        Mem_Free(headerChunks);
        headerChunks = next;
    }
    for (vertCache_s* head : {&freeStaticBlocks, &freeTempBlocks, &tempBlocks, &pendingFree, &staticBlocks}) {
        head->next = head->prev = head;
    }
    frameBuffers[0] = frameBuffers[1] = nullptr;
    staticBlockCount = staticBytesTotal = 0;
    frameTempBytes = frameTempAllocs = 0;
    initialized = false;
}

void koVertexCache::PurgeAll() {
    // ActuallyFree moves the first block to the free list, so the loop advances by itself.
    while (staticBlocks.next != &staticBlocks) {
        ActuallyFree(staticBlocks.next);
    }
}

bool koVertexCache::IsFast() {
    return !systemMemoryMode;
}

// Copies the data, so the caller may release it on return. The address in buffer is kept as the
// owner slot and must stay valid until the block is freed, because ActuallyFree writes null
// through it.
void koVertexCache::Alloc(void* data, int size, vertCache_s** buffer, bool indexBuffer) {
    if (size <= 0) {
        common->Error("koVertexCache::Alloc: size = %i\n", size);
    }
    *buffer = nullptr;
    StartIfNeeded();
    if (freeStaticBlocks.next == &freeStaticBlocks) {
        NewHeaders(&freeStaticBlocks, true);
    }
    vertCache_s* block = freeStaticBlocks.next;
    Unlink(block);
    InsertAtFront(block, &staticBlocks);
    block->size = size;
    block->offset = 0;
    block->state = BLOCK_STATIC;
    block->freePending = false;
    staticBlockCount++;
    staticAllocsThisFrame++;
    staticBytesTotal += size;
    staticBytesThisFrame += size;
    block->ownerSlot = buffer;
    *buffer = block;
    // Dates the block two frames back, so in frame 10 it gets 8 and EndFrame doesn't count it as
    // used until Touch marks it.
    block->lastFrameUsed = frameNumber - 2;
    block->isIndexBuffer = indexBuffer;

    if (block->bufferObject) {
        const GLenum target = indexBuffer ? GL_ELEMENT_ARRAY_BUFFER_ARB : GL_ARRAY_BUFFER_ARB;
        // A reused header keeps its buffer name; glBufferDataARB replaces the old storage with one
        // of the new size.
        glBindBufferARB(target, block->bufferObject);
        const GLenum usage = (!indexBuffer && fillingFrameBuffer) ? GL_STREAM_DRAW_ARB : GL_STATIC_DRAW_ARB;
        glBufferDataARB(target, static_cast<GLsizeiptrARB>(size), data, usage);
    } else {
        block->systemMemory = static_cast<unsigned char*>(Mem_Alloc(size));
        CopyBytes(block->systemMemory, data, size);
    }
}

void koVertexCache::Touch(vertCache_s* block) {
    if (block == nullptr) {
        common->Error("koVertexCache Touch: NULL pointer");
    }
    if (block->state == BLOCK_FREE) {
        common->FatalError("koVertexCache Touch: freed pointer");
    }
    if (block->state == BLOCK_FRAME_TEMP) {
        common->FatalError("koVertexCache Touch: temporary pointer");
    }
    block->lastFrameUsed = frameNumber;
    // Mends a fault: a block freed this frame stays on the pending list;
    // moved to the static list it had no owner left and was never released.
    if (block->freePending) {
        return;
    }
    Unlink(block);
    InsertAtFront(block, &staticBlocks);
}

// Only queues the block: draws of the current frame may still need its memory, so EndFrame
// releases it. The owner slot is cleared at once because the owner may be gone by then.
void koVertexCache::Free(vertCache_s* block) {
    if (block == nullptr) {
        return;
    }
    if (block->state == BLOCK_FREE) {
        common->FatalError("koVertexCache Free: freed pointer");
    }
    if (block->state == BLOCK_FRAME_TEMP) {
        common->FatalError("koVertexCache Free: temporary pointer");
    }
    block->ownerSlot = nullptr;
    block->freePending = true;
    Unlink(block);
    InsertAtFront(block, &pendingFree);
}

void koVertexCache::ActuallyFree(vertCache_s* block) {
    if (block == nullptr) {
        common->Error("koVertexCache Free: NULL pointer");
    }
    // Reached with a slot still set when PurgeAll takes a block away, so the owner sees null and
    // can build its data again.
    if (block->ownerSlot) {
        *block->ownerSlot = nullptr;
        block->ownerSlot = nullptr;
    }
    // A frame piece was never added to the static totals and doesn't own its memory.
    if (block->state != BLOCK_FRAME_TEMP) {
        staticBlockCount--;
        staticBytesTotal -= block->size;
        if (!block->bufferObject && block->systemMemory) {
            Mem_Free(block->systemMemory);
        }
    }
    block->systemMemory = nullptr;
    block->state = BLOCK_FREE;
    block->freePending = false;
    Unlink(block);
    InsertAtFront(block, &freeStaticBlocks);
}

vertCache_s* koVertexCache::AllocFrameTemp(void* data, int size) {
    if (size <= 0) {
        common->Error("koVertexCache::AllocFrameTemp: size = %i\n", size);
    }
    StartIfNeeded();
    // A piece may fill the buffer exactly: with 2097000 bytes used, 152 more fit, while 200 would
    // give 2097200 and overflow.
    if (frameTempBytes + size > frameBufferBytes) {
        // not an error: a static block that lives for this frame only
        frameTempOverflowed = true;
        vertCache_s* block = nullptr;
        Alloc(data, size, &block);
        // Free also clears the owner slot, which points at the local variable here. Left set, it
        // would make EndFrame write to a dead stack address.
        Free(block);
        return block;
    }
    if (freeTempBlocks.next == &freeTempBlocks) {
        NewHeaders(&freeTempBlocks, false);
    }
    vertCache_s* block = freeTempBlocks.next;
    Unlink(block);
    InsertAtFront(block, &tempBlocks);
    block->size = size;
    block->state = BLOCK_FRAME_TEMP;
    block->isIndexBuffer = false;
    block->freePending = false;
    // Pieces are packed without padding: sizes 60 and 32 land at offsets 0 and 60, and the next
    // piece starts at 92.
    block->offset = frameTempBytes;
    frameTempBytes += size;
    frameTempAllocs++;
    block->ownerSlot = nullptr;
    block->lastFrameUsed = 0;
    vertCache_s* frameBuffer = frameBuffers[frameBufferIndex];
    block->bufferObject = frameBuffer->bufferObject;
    block->systemMemory = frameBuffer->systemMemory;

    if (block->bufferObject) {
        glBindBufferARB(GL_ARRAY_BUFFER_ARB, block->bufferObject);
        glBufferSubDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLintptrARB>(block->offset),
                           static_cast<GLsizeiptrARB>(size), data);
    } else {
        CopyBytes(block->systemMemory + block->offset, data, size);
    }
    return block;
}

// Returns an address in system memory mode and a byte offset otherwise. In the second case it also
// binds the buffer, so the result belongs in the GL pointer or draw call made while that binding
// lasts.
void* koVertexCache::Position(vertCache_s* block) {
    if (block == nullptr || block->state == BLOCK_FREE) {
        common->FatalError("koVertexCache::Position: bad vertCache_t");
    }
    if (!block->bufferObject) {
        return block->systemMemory + block->offset;
    }
    if (r_showVertexCache.GetInteger() == 2) {
        if (block->state == BLOCK_FRAME_TEMP) {
            common->Printf("GL_ARRAY_BUFFER_ARB = %i + %i (%i bytes)\n", block->bufferObject, block->offset,
                           block->size);
        } else {
            common->Printf("GL_ARRAY_BUFFER_ARB = %i (%i bytes)\n", block->bufferObject, block->size);
        }
    }
    glBindBufferARB(block->isIndexBuffer ? GL_ELEMENT_ARRAY_BUFFER_ARB : GL_ARRAY_BUFFER_ARB,
                    block->bufferObject);
    return reinterpret_cast<void*>(static_cast<intptr_t>(block->offset));
}

void koVertexCache::UnbindIndex() {
    // While an index buffer is bound, glDrawElements reads its pointer as an offset, so this must
    // come before drawing with indices from plain memory. The function pointer is tested because
    // it is null until the extension loader has run.
    if (!systemMemoryMode && glBindBufferARB) {
        glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
}

void koVertexCache::EndFrame() {
    // Printed before the reset below, while frameNumber and the counters still describe the frame
    // that ends.
    if (r_showVertexCache.GetInteger() != 0) {
        int staticUseCount = 0;
        int staticUseSize = 0;
        for (vertCache_s* block = staticBlocks.next; block != &staticBlocks; block = block->next) {
            if (block->lastFrameUsed == frameNumber) {
                staticUseCount++;
                staticUseSize += block->size;
            }
        }
        common->Printf("vertex dynamic:%i=%ik%s, static alloc:%i=%ik used:%i=%ik total:%i=%ik\n",
                       frameTempAllocs, frameTempBytes / 1024, frameTempOverflowed ? "(OVERFLOW)" : "",
                       staticAllocsThisFrame, staticBytesThisFrame / 1024, staticUseCount,
                       staticUseSize / 1024, staticBlockCount, staticBytesTotal / 1024);
    }
    if (!systemMemoryMode && initialized) {
        glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }

    frameNumber = tr.frameNumber;
    // Frames alternate between the buffers, 7 using buffer 1 and 8 using buffer 0, so new data
    // doesn't overwrite what the GPU may still be reading for the frame before.
    frameBufferIndex = frameNumber % 2;
    frameTempOverflowed = false;
    staticBytesThisFrame = 0;
    staticAllocsThisFrame = 0;
    frameTempBytes = 0;
    frameTempAllocs = 0;

    while (pendingFree.next != &pendingFree) {
        ActuallyFree(pendingFree.next);
    }

    // the whole list of frame pieces back to the free list in one splice
    if (tempBlocks.next != &tempBlocks) {
        // With T1, T2 in use and F1, F2 free, the free list becomes T1, T2, F1, F2. The temporary
        // list's own links are reset last because the steps before read them.
        tempBlocks.prev->next = freeTempBlocks.next;
        freeTempBlocks.next->prev = tempBlocks.prev;
        freeTempBlocks.next = tempBlocks.next;
        tempBlocks.next->prev = &freeTempBlocks;
        tempBlocks.next = tempBlocks.prev = &tempBlocks;
    }
}

// The header counts are taken by walking the lists, so blocks waiting in pendingFree and the two
// frame buffers are not among them.
void koVertexCache::List() {
    common->Printf("%i megs working set\n", r_vertexBufferMegs.GetInteger());
    common->Printf("%i dynamic temp buffers of %ik\n", 2, frameBufferBytes / 1024);
    common->Printf("%5i active static headers\n", ListLength(staticBlocks));
    common->Printf("%5i free static headers\n", ListLength(freeStaticBlocks));
    common->Printf("%5i free dynamic headers\n", ListLength(freeTempBlocks));
    if (!systemMemoryMode) {
        common->Printf("Vertex cache is in ARB_vertex_buffer_object memory (FAST).\n");
    } else {
        common->Printf("Vertex cache is in virtual memory (SLOW)\n");
    }
    if (r_useIndexBuffers.GetBool()) {
        common->Printf("Index buffers are accelerated.\n");
    } else {
        common->Printf("Index buffers are not used.\n");
    }
}
