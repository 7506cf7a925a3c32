#ifndef TW_RENDERER_INTERACTIONLINKPLACEHOLDER_H
#define TW_RENDERER_INTERACTIONLINKPLACEHOLDER_H

// Replaced by the interaction code (Interaction.h): the record with its two chains and table entry, without
// surfaces.

class koRenderEntityLocal;
class koRenderLightLocal;
struct areaNumRef_s;

class koInteraction {
public:
    int numSurfaces = -1;  // -1 not made yet, 0 empty
    void* surfaces = nullptr;
    koRenderEntityLocal* entityDef = nullptr;
    koRenderLightLocal* lightDef = nullptr;
    koInteraction* nextOnLight = nullptr;
    koInteraction* prevOnLight = nullptr;
    koInteraction* nextOnEntity = nullptr;
    koInteraction* prevOnEntity = nullptr;
    int frustumStatus = 0;
    areaNumRef_s* frustumAreaList = nullptr;
    int surfacesModelFrame = 0;

    static koInteraction* AllocAndLink(koRenderEntityLocal* edef, koRenderLightLocal* ldef);
    void FreeSurfaces();
    void Unlink();
    void UnlinkAndFree();
    void MakeEmpty();
    bool IsEmpty() const { return numSurfaces == 0; }
};

#endif
