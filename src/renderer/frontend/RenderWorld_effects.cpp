// Effect definitions of a render world: handles for the game module, and
// the calls that hand each definition to the effects runtime behind vfe.

#include <cstring>

#include "framework/Common.h"
#include "framework/VFEManager.h"
#include "renderer/Model.h"
#include "renderer/RenderEffect.h"
#include "renderer/frontend/FrontEndLocal.h"

// The highest handle an update takes; adding has no limit.
constexpr int MAX_EFFECT_HANDLE = 10000;

void effectListNode_t::Unlink() {
    if (head == this) {
        // Let go of every member of the list this node heads.
        effectListNode_t* node = next;
        while (node != this) {
            effectListNode_t* following = node->next;
            node->head = node->next = node->prev = node;
            node = following;
        }
        next = prev = this;
        return;
    }
    prev->next = next;
    next->prev = prev;
    head = next = prev = this;
}

wyRenderEffectLocal::wyRenderEffectLocal() {
    // Every byte the runtime may look at starts as zero, padding included.
    unsigned char* first = reinterpret_cast<unsigned char*>(&parms);
    std::memset(first, 0, static_cast<size_t>(reinterpret_cast<unsigned char*>(this + 1) - first));
    bounds.Clear();
    listNode.SelfLink();
}

wyRenderEffectLocal::~wyRenderEffectLocal() {
    listNode.Unlink();
    delete renderModel;
}

int koRenderWorldLocal::AddEffectDef(const renderEffect_s* reffect, int time) {
    int handle = effectDefs.FindIndex(nullptr);
    if (handle == -1) {
        handle = effectDefs.Append(nullptr);
    }
    wyRenderEffectLocal* def = new wyRenderEffectLocal;
    effectDefs[handle] = def;
    if (reffect) {
        std::memcpy(static_cast<void*>(&def->parms), reffect, sizeof(def->parms));
    }
    def->newTime = time;
    def->oldTime = time - 1;
    def->newEffect = true;
    def->expired = false;
    def->index = handle;
    def->world = this;

    const float startTime = def->parms.startTime > 0.0f ? def->parms.startTime : time * 0.001f;
    if (!vfe->PlayEffect(def, startTime)) {
        def->expired = true;
    }
    return handle;
}

bool koRenderWorldLocal::UpdateEffectDef(int effectHandle, const renderEffect_s* reffect, int time) {
    // a null record would be copied from below; it is refused with the handle's error
    if (static_cast<unsigned>(effectHandle) > static_cast<unsigned>(MAX_EFFECT_HANDLE) ||
        reffect == nullptr) {
        common->Error("koRenderWorld::UpdateEffectDef: index = %i", effectHandle);
    }
    if (effectHandle >= effectDefs.Num() || effectDefs[effectHandle] == nullptr) {
        return true;
    }
    wyRenderEffectLocal* def = effectDefs[effectHandle];
    std::memcpy(static_cast<void*>(&def->parms), reffect, sizeof(def->parms));
    def->newTime = time;
    return def->expired;
}

void koRenderWorldLocal::StopEffectDef(int effectHandle) {
    wyRenderEffectLocal* def = GetEffectDef(effectHandle);
    if (def) {
        vfe->StopEffect(def);
    }
}

wyRenderEffectLocal* koRenderWorldLocal::GetEffectDef(int effectHandle) const {
    if (effectHandle < 0 || effectHandle >= effectDefs.Num()) {
        return nullptr;
    }
    return effectDefs[effectHandle];
}

void koRenderWorldLocal::FreeEffectDef(int effectHandle) {
    wyRenderEffectLocal* def = GetEffectDef(effectHandle);
    if (def == nullptr) {
        return;
    }
    if (def->renderModel) {
        delete def->renderModel;
        def->renderModel = nullptr;
        def->renderModelFrame = 0;
    }
    vfe->FreeEffect(def);
    delete def;
    effectDefs[effectHandle] = nullptr;
}

bool koRenderWorldLocal::EffectDefHasSound(const renderEffect_s* reffect) {
    return reffect != nullptr && vfe->CheckDefForSound(reffect);
}

void koRenderWorldLocal::FreeEffectDefs() {
    for (int i = 0; i < effectDefs.Num(); i++) {
        FreeEffectDef(i);
    }
}
