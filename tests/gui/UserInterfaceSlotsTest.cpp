// The game module calls user interfaces, list GUIs and the GUI manager by
// slot: each interface's operations must sit in consecutive slots from 2
// (0 and 1 are the destructors).

#include <gtest/gtest.h>

#include <vector>

#include "gui/UserInterface.h"
#include "support/SlotOf.h"

namespace {

// Element i must equal i + 2, so three operations have to read 2, 3, 4. The expectation doesn't
// stop the loop, so one misplaced operation shows every entry it shifted. An empty list would
// pass, so callers check the size first.
void ExpectConsecutive(const std::vector<long>& slots) {
    for (size_t i = 0; i < slots.size(); i++) {
        EXPECT_EQ(slots[i], static_cast<long>(i) + 2) << "operation " << i;
    }
}

TEST(UserInterfaceSlotsTest, UserInterface) {
    using UI = koUserInterface;
    // The order here is the order the slots must have: Name is expected in slot 2 and
    // WriteToDemoFile, the 37th entry, in slot 38. A new virtual belongs at the same place here as
    // in the interface, with the size below raised to match.
    const std::vector<long> slots = {
        SlotOf(&UI::Name),           SlotOf(&UI::Comment),          SlotOf(&UI::IsInteractive),
        SlotOf(&UI::SetInteractive), SlotOf(&UI::IsUniqued),        SlotOf(&UI::SetUniqued),
        SlotOf(&UI::InitFromFile),   SlotOf(&UI::HandleEvent),      SlotOf(&UI::HandleNamedEvent),
        SlotOf(&UI::Translate),      SlotOf(&UI::CallStartup),      SlotOf(&UI::Redraw),
        SlotOf(&UI::DrawCursor),     SlotOf(&UI::State),            SlotOf(&UI::DeleteStateVar),
        SlotOf(&UI::SetStateString), SlotOf(&UI::SetStateBool),     SlotOf(&UI::SetStateInt),
        SlotOf(&UI::SetStateFloat),  SlotOf(&UI::SetStateVec4),     SlotOf(&UI::GetLightColor),
        SlotOf(&UI::GetStateString), SlotOf(&UI::GetStateBool),     SlotOf(&UI::GetStateInt),
        SlotOf(&UI::GetStateFloat),  SlotOf(&UI::GetDesktop),       SlotOf(&UI::StateChanged),
        SlotOf(&UI::Activate),       SlotOf(&UI::Trigger),          SlotOf(&UI::WriteToSaveGame),
        SlotOf(&UI::ReadFromSaveGame), SlotOf(&UI::SetKeyBindingNames), SlotOf(&UI::SetCursor),
        SlotOf(&UI::CursorX),        SlotOf(&UI::CursorY),          SlotOf(&UI::ReadFromDemoFile),
        SlotOf(&UI::WriteToDemoFile),
    };
    // Catches an entry lost from the end of the list, which ExpectConsecutive can't notice because
    // the shorter list is still consecutive.
    ASSERT_EQ(slots.size(), 37u);
    ExpectConsecutive(slots);
}

TEST(UserInterfaceSlotsTest, ManagerAndListGUI) {
    using M = koUserInterfaceManager;
    const std::vector<long> manager = {
        SlotOf(&M::Init),         SlotOf(&M::Shutdown),     SlotOf(&M::Touch),       SlotOf(&M::WritePrecacheCommands),
        SlotOf(&M::SetSize),      SlotOf(&M::BeginLevelLoad), SlotOf(&M::EndLevelLoad), SlotOf(&M::Reload),
        SlotOf(&M::ListGuis),     SlotOf(&M::CheckGui),     SlotOf(&M::Alloc),       SlotOf(&M::DeAlloc),
        SlotOf(&M::FindGui),      SlotOf(&M::AllocListGUI), SlotOf(&M::FreeListGUI), SlotOf(&M::RegisterIcon),
        SlotOf(&M::FindDemoGui),
    };
    // Seventeen entries run from slot 2 to slot 18.
    ASSERT_EQ(manager.size(), 17u);
    ExpectConsecutive(manager);

    using L = koListGUI;
    // A class of its own, so its slots start at 2 again and end at 12.
    const std::vector<long> list = {
        SlotOf(&L::Config),       SlotOf(&L::Add),        SlotOf(&L::Del),          SlotOf(&L::Clear),
        SlotOf(&L::Num),          SlotOf(&L::GetSelection), SlotOf(&L::SetSelection), SlotOf(&L::GetNumSelections),
        SlotOf(&L::IsConfigured), SlotOf(&L::SetStateChanges), SlotOf(&L::Shutdown),
    };
    ASSERT_EQ(list.size(), 11u);
    ExpectConsecutive(list);
}

}  // namespace
