#ifndef TW_RENDERER_VERTEXCACHE_H
#define TW_RENDERER_VERTEXCACHE_H

// GL buffers for vertex and index data: static blocks kept while used and a
// frame-temporary area rewound every frame.

class koCVar;
struct vertCache_s;

class koVertexCache {
public:
    void Init();
    void Shutdown();
    void PurgeAll();
    void EndFrame();
    bool IsFast();
    void Alloc(void* data, int size, vertCache_s** buffer, bool indexBuffer = false);
    void Touch(vertCache_s* buffer);
    vertCache_s* AllocFrameTemp(void* data, int size);
    void Free(vertCache_s* buffer);
    // Binds the block's buffer; the address to hand to GL array calls.
    void* Position(vertCache_s* buffer);
    // Binds no element-array buffer.
    void UnbindIndex();

    static koCVar r_showVertexCache;
    static koCVar r_vertexBufferMegs;
};

extern koVertexCache vertexCache;

#endif
