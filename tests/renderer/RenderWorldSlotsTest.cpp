// The render world's slot order, which the game module and the effects
// runtime rely on.
#include <gtest/gtest.h>

#include "renderer/RenderWorld.h"
#include "support/SlotOf.h"

namespace {

// Pins the position of the virtual methods in the render world's table, so that an insertion,
// removal or swap in the class fails here instead of sending callers built against the old order
// to the wrong method. The methods are listed in their expected order and each one's slot is
// compared with its place in the list. Fixed numbers then guard the list itself, and a derived
// struct checks that nothing follows its last entry.
TEST(RenderWorldSlotsTest, SlotOrder) {
    using W = koRenderWorld;
    // The order of entries is the expectation itself, so an entry may move only if the slot is
    // meant to move. GuiTrace and DebugBounds are overloaded, and the casts pick which overload is
    // meant. The two DebugBounds overloads are not neighbours: the one taking a bool has slot 71,
    // the other slot 81.
    const long slots[] = {
        SlotOf(&W::InitFromMap),
        SlotOf(&W::AddEntityDef),
        SlotOf(&W::UpdateEntityDef),
        SlotOf(&W::FreeEntityDef),
        SlotOf(&W::GetRenderEntity),
        SlotOf(&W::AddLightDef),
        SlotOf(&W::UpdateLightDef),
        SlotOf(&W::FreeLightDef),
        SlotOf(&W::GetRenderLight),
        SlotOf(&W::WriteRenderLight),
        SlotOf(&W::ReadRenderLight),
        SlotOf(&W::AddEffectDef),
        SlotOf(&W::UpdateEffectDef),
        SlotOf(&W::StopEffectDef),
        SlotOf(&W::GetEffectDef),
        SlotOf(&W::FreeEffectDef),
        SlotOf(&W::EffectDefHasSound),
        SlotOf(&W::PushMarkedDefs),
        SlotOf(&W::ClearMarkedDefs),
        SlotOf(&W::FreeDefs),
        SlotOf(&W::RemoveAllModelReferences),
        SlotOf(&W::GenerateAllInteractions),
        SlotOf(&W::ProjectDecalOntoWorld),
        SlotOf(&W::ProjectDecal),
        SlotOf(&W::ProjectOverlay),
        SlotOf(&W::RemoveDecals),
        SlotOf(&W::SetRenderView),
        SlotOf(&W::RenderScene),
        SlotOf(&W::HasSkybox),
        SlotOf(&W::FindGamePortal),
        SlotOf(&W::RegisterGamePortals),
        SlotOf(&W::DrawGamePortals),
        SlotOf(&W::GetGamePortalSrc),
        SlotOf(&W::GetGamePortalDst),
        SlotOf(&W::NumSoundPortalsInArea),
        SlotOf(&W::LevelInitSoundAreas),
        SlotOf(&W::LevelShutdownSoundAreas),
        SlotOf(&W::PrecalculateValidSoundAreas),
        SlotOf(&W::ValidSoundArea),
        SlotOf(&W::DistanceToSoundArea),
        SlotOf(&W::MaxSoundAreaExtents),
        SlotOf(&W::DrawValidSoundAreas),
        SlotOf(&W::NumPortals),
        SlotOf(&W::FindPortal),
        SlotOf(&W::SetPortalState),
        SlotOf(&W::GetPortalState),
        SlotOf(&W::AreasAreConnected),
        SlotOf(&W::NumAreas),
        SlotOf(&W::PointInArea),
        SlotOf(&W::BoundsInAreas),
        SlotOf(&W::NumPortalsInArea),
        SlotOf(&W::GetPortal),
        SlotOf(&W::IsGamePortal),
        SlotOf(static_cast<guiTracePoint_t (W::*)(int, koVec3, koVec3) const>(&W::GuiTrace)),
        SlotOf(static_cast<guiTracePoint_t (W::*)(int, koVec3, koVec3, int) const>(&W::GuiTrace)),
        SlotOf(&W::ModelTrace),
        SlotOf(&W::Trace),
        SlotOf(&W::FastWorldTrace),
        SlotOf(&W::StartWritingDemo),
        SlotOf(&W::StopWritingDemo),
        SlotOf(&W::RegenerateWorld),
        SlotOf(&W::DebugClear),
        SlotOf(&W::DebugClearLines),
        SlotOf(&W::DebugClearPolygons),
        SlotOf(&W::DebugLine),
        SlotOf(&W::DebugArrow),
        SlotOf(&W::DebugWinding),
        SlotOf(&W::DebugCircle),
        SlotOf(&W::DebugSphere),
        SlotOf(static_cast<void (W::*)(const koVec4&, const koBounds&, const koVec3&, int, bool)>(
            &W::DebugBounds)),
        SlotOf(&W::DebugFOV),
        SlotOf(&W::DebugBox),
        SlotOf(&W::DebugFrustum),
        SlotOf(&W::DebugCone),
        SlotOf(&W::DebugAxis),
        SlotOf(&W::DebugPolygon),
        SlotOf(&W::DrawText),
        SlotOf(&W::DemoSmokeEvent),
        SlotOf(&W::CheckAreaForPortalSky),
        SlotOf(static_cast<void (W::*)(const koVec4&, const koBounds&, const koVec3&, int)>(&W::DebugBounds)),
        SlotOf(&W::DebugScreenRect),
    };
    // Slots 0 and 1 are the destructor's.
    for (long i = 0; i < static_cast<long>(sizeof(slots) / sizeof(slots[0])); i++) {
        // Entry 0, InitFromMap, must give slot 2, and the last, entry 80, slot 82. The index is
        // printed on failure; after an insertion the first one reported shows where the order
        // shifted.
        EXPECT_EQ(slots[i], i + 2) << i;
    }
    // The loop runs over whatever the list holds, so an entry dropped from its end would go
    // unnoticed without this count.
    EXPECT_EQ(sizeof(slots) / sizeof(slots[0]), 81u);
    // Literal slots still fail when the class and the list are changed together, which the loop
    // would accept.
    EXPECT_EQ(SlotOf(&W::DebugArrow), 67);
    EXPECT_EQ(SlotOf(&W::DebugPolygon), 77);
    // DebugScreenRect is the last: a slot added after it takes the next number.
    struct koOneSlotMore : W {
        // The name must match no virtual method of the base, or this would override that one and
        // take its slot.
        virtual void Extra() {}
    };
    // The loop can't see a method missing from the list. One appended to the class would take slot
    // 83 and push this one to 84.
    EXPECT_EQ(SlotOf(&koOneSlotMore::Extra), 83);
}

}  // namespace
