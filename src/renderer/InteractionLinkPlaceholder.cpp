// Replaced by the interaction code: links, unlinks and the table entry, with no surfaces to build.
#include "renderer/InteractionLinkPlaceholder.h"

#include "framework/Common.h"
#include "renderer/RenderWorldLocal.h"

// Takes a record from the world's pool, pushes it at the head of the light's and the entity's
// chains and enters it in the table. Both owners must already have their index and world set.
koInteraction* koInteraction::AllocAndLink(koRenderEntityLocal* edef, koRenderLightLocal* ldef) {
    if (!edef || !ldef) {
        common->Error("koInteraction::AllocAndLink: NULL parm");
    }
    koRenderWorldLocal* world = edef->world;
    // The assignment that follows resets the fields to their defaults, so both prev pointers are
    // null, as a new head needs.
    koInteraction* inter = world->interactionPool.Alloc();
    *inter = koInteraction();
    inter->entityDef = edef;
    inter->lightDef = ldef;

    inter->nextOnLight = ldef->interactionHead;
    if (ldef->interactionHead) {
        ldef->interactionHead->prevOnLight = inter;
    } else {
        ldef->interactionTail = inter;
    }
    ldef->interactionHead = inter;

    inter->nextOnEntity = edef->interactionHead;
    if (edef->interactionHead) {
        edef->interactionHead->prevOnEntity = inter;
    } else {
        edef->interactionTail = inter;
    }
    edef->interactionHead = inter;

    if (world->interactionTable) {
        // Rows are lights and columns are entities: light 2 and entity 5 in a table 100 wide give
        // slot 205.
        koInteraction*& entry =
            world->interactionTable[ldef->index * world->interactionTableWidth + edef->index];
        // A pair may have one interaction, so callers look for an existing one first.
        if (entry) {
            common->Error("koInteraction::AllocAndLink: non NULL table entry");
        }
        entry = inter;
    }
    return inter;
}

void koInteraction::FreeSurfaces() {
    numSurfaces = -1;
}

// A null prev or next means the record is that chain's head or tail, so the owner's pointer moves
// instead. Call it once per link: with all four pointers null it would empty both owners' chains.
void koInteraction::Unlink() {
    if (prevOnEntity) {
        prevOnEntity->nextOnEntity = nextOnEntity;
    } else {
        entityDef->interactionHead = nextOnEntity;
    }
    if (nextOnEntity) {
        nextOnEntity->prevOnEntity = prevOnEntity;
    } else {
        entityDef->interactionTail = prevOnEntity;
    }
    if (prevOnLight) {
        prevOnLight->nextOnLight = nextOnLight;
    } else {
        lightDef->interactionHead = nextOnLight;
    }
    if (nextOnLight) {
        nextOnLight->prevOnLight = prevOnLight;
    } else {
        lightDef->interactionTail = prevOnLight;
    }
    nextOnEntity = prevOnEntity = nextOnLight = prevOnLight = nullptr;
}

// The slot is cleared while entityDef and lightDef still give its index, and the record goes back
// to the pool last.
void koInteraction::UnlinkAndFree() {
    koRenderWorldLocal* world = entityDef->world;
    if (world->interactionTable) {
        koInteraction*& entry =
            world->interactionTable[lightDef->index * world->interactionTableWidth + entityDef->index];
        if (entry != this) {
            common->Error("koInteraction::UnlinkAndFree: interactionTable wasn't set");
        }
        entry = nullptr;
    }
    Unlink();
    FreeSurfaces();
    world->interactionPool.Free(this);
}

void koInteraction::MakeEmpty() {
    numSurfaces = 0;
}
