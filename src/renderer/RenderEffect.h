#ifndef TW_RENDERER_RENDEREFFECT_H
#define TW_RENDERER_RENDEREFFECT_H

// Effects placed in a render world and played by the effects runtime. The
// runtime is built against both records below and reads and writes their
// fields by offset, so every offset is binding.

#include <cstddef>
#include <cstdint>

#include "library/geometry/Bounds.h"
#include "library/math/Matrix.h"
#include "library/math/Vector.h"

class koRenderModel;
class koRenderWorldLocal;

// What the game module hands to AddEffectDef / UpdateEffectDef.
struct renderEffect_s {
    const void* effect;  // meaningful to the effects runtime only
    float startTime;     // seconds; not above 0: the time given to AddEffectDef
    int hideInViewId;
    int onlyInViewId;
    int effectInt0;
    koVec3 origin;
    koMat3 axis;
    float effectFloats[4];
    void* effectPointer;
    float effectFloat;
    unsigned char effectFlags[3];
    bool ignoreConnectedArea;
    int depthHackViewId;
    float depthHackAmount;
    int effectInt1;  // becomes gameInt3 of the entity record the effect is drawn with
    float shaderParms[13];
};
static_assert(sizeof(renderEffect_s) == 168, "renderEffect_s layout");
static_assert(offsetof(renderEffect_s, startTime) == 0x08 && offsetof(renderEffect_s, hideInViewId) == 0x0C &&
                  offsetof(renderEffect_s, onlyInViewId) == 0x10 &&
                  offsetof(renderEffect_s, effectInt0) == 0x14 && offsetof(renderEffect_s, origin) == 0x18 &&
                  offsetof(renderEffect_s, axis) == 0x24 && offsetof(renderEffect_s, effectFloats) == 0x48 &&
                  offsetof(renderEffect_s, effectPointer) == 0x58 &&
                  offsetof(renderEffect_s, effectFloat) == 0x60 &&
                  offsetof(renderEffect_s, effectFlags) == 0x64 &&
                  offsetof(renderEffect_s, ignoreConnectedArea) == 0x67 &&
                  offsetof(renderEffect_s, depthHackViewId) == 0x68 &&
                  offsetof(renderEffect_s, depthHackAmount) == 0x6C &&
                  offsetof(renderEffect_s, effectInt1) == 0x70 &&
                  offsetof(renderEffect_s, shaderParms) == 0x74,
              "renderEffect_s offsets");

// An intrusive list node the effects runtime chains definitions with. A node
// whose head is itself is the head of its own list.
struct effectListNode_t {
    effectListNode_t* head;
    effectListNode_t* next;
    effectListNode_t* prev;
    void* owner;

    void SelfLink() {
        head = next = prev = this;
        owner = nullptr;
    }
    // Takes the node out of the list it is in; a head instead lets go of
    // every member, leaving each self-linked.
    void Unlink();
};
static_assert(sizeof(effectListNode_t) == 32, "effectListNode_t layout");

class wyRenderEffect {
public:
    virtual ~wyRenderEffect() {}
};

// One effect definition of a world; the runtime gets a pointer to it and
// keeps its own state in the runtime fields.
class wyRenderEffectLocal : wyRenderEffect {
public:
    wyRenderEffectLocal();
    ~wyRenderEffectLocal() override;
    wyRenderEffectLocal(const wyRenderEffectLocal&) = delete;
    wyRenderEffectLocal& operator=(const wyRenderEffectLocal&) = delete;

    renderEffect_s parms;
    int newTime;  // milliseconds of the last AddEffectDef / UpdateEffectDef
    int oldTime;  // advanced by the runtime
    bool newEffect;
    bool expired;  // the runtime refused to play it
    unsigned char pad0[6];
    void* runtimeState;  // the view pass draws only effects where this is set
    koBounds bounds;
    unsigned char runtimeData[64];
    koRenderWorldLocal* world;
    unsigned char pad1[12];
    int viewCount;
    unsigned char pad2[8];
    effectListNode_t listNode;
    int index;
    unsigned char pad3[4];
    koRenderModel* renderModel;  // owned
    int renderModelFrame;
    unsigned char pad4[4];
};
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(sizeof(wyRenderEffectLocal) == 376, "wyRenderEffectLocal layout");
static_assert(offsetof(wyRenderEffectLocal, parms) == 0x008 &&
                  offsetof(wyRenderEffectLocal, newTime) == 0x0B0 &&
                  offsetof(wyRenderEffectLocal, oldTime) == 0x0B4 &&
                  offsetof(wyRenderEffectLocal, newEffect) == 0x0B8 &&
                  offsetof(wyRenderEffectLocal, expired) == 0x0B9 &&
                  offsetof(wyRenderEffectLocal, runtimeState) == 0x0C0 &&
                  offsetof(wyRenderEffectLocal, bounds) == 0x0C8 &&
                  offsetof(wyRenderEffectLocal, runtimeData) == 0x0E0 &&
                  offsetof(wyRenderEffectLocal, world) == 0x120 &&
                  offsetof(wyRenderEffectLocal, viewCount) == 0x134 &&
                  offsetof(wyRenderEffectLocal, listNode) == 0x140 &&
                  offsetof(wyRenderEffectLocal, index) == 0x160 &&
                  offsetof(wyRenderEffectLocal, renderModel) == 0x168 &&
                  offsetof(wyRenderEffectLocal, renderModelFrame) == 0x170,
              "wyRenderEffectLocal offsets");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif
