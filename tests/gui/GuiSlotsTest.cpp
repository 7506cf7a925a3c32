// Widget and mini-game windows call windows and window variables by slot.

#include <gtest/gtest.h>

#include "gui/Window.h"
#include "gui/Winvar.h"
#include "support/SlotOf.h"

namespace {

// The expected numbers follow the order in which the virtual methods are declared. A virtual
// inserted between Update and c_str would move c_str from 5 to 6 and push the later ones up by
// one, so callers that use fixed slots would reach the wrong method.
TEST(GuiSlotsTest, WindowVariableSlots) {
    // slots 0 and 1 are the destructors
    EXPECT_EQ(SlotOf(&koWinVar::Init), 2);
    EXPECT_EQ(SlotOf(&koWinVar::Set), 3);
    EXPECT_EQ(SlotOf(&koWinVar::Update), 4);
    EXPECT_EQ(SlotOf(&koWinVar::c_str), 5);
    EXPECT_EQ(SlotOf(&koWinVar::Size), 6);
    EXPECT_EQ(SlotOf(&koWinVar::WriteToSaveGame), 7);
    EXPECT_EQ(SlotOf(&koWinVar::ReadFromSaveGame), 8);
    EXPECT_EQ(SlotOf(&koWinVar::x), 9);
}

// Slots 2 to 34 are checked without a gap, so swapping two declarations fails on exactly those two
// lines, while an insertion fails from its position onwards.
TEST(GuiSlotsTest, WindowSlots) {
    EXPECT_EQ(SlotOf(&koWindow::Allocated), 2);
    EXPECT_EQ(SlotOf(&koWindow::GetWinVarByName), 3);
    EXPECT_EQ(SlotOf(&koWindow::Parse), 4);
    EXPECT_EQ(SlotOf(&koWindow::HandleEvent), 5);
    EXPECT_EQ(SlotOf(&koWindow::Redraw), 6);
    EXPECT_EQ(SlotOf(&koWindow::ArchiveToDictionary), 7);
    EXPECT_EQ(SlotOf(&koWindow::InitFromDictionary), 8);
    EXPECT_EQ(SlotOf(&koWindow::PostParse), 9);
    EXPECT_EQ(SlotOf(&koWindow::Init), 10);
    EXPECT_EQ(SlotOf(&koWindow::Activate), 11);
    EXPECT_EQ(SlotOf(&koWindow::Trigger), 12);
    EXPECT_EQ(SlotOf(&koWindow::GainFocus), 13);
    EXPECT_EQ(SlotOf(&koWindow::LoseFocus), 14);
    EXPECT_EQ(SlotOf(&koWindow::GainCapture), 15);
    EXPECT_EQ(SlotOf(&koWindow::LoseCapture), 16);
    EXPECT_EQ(SlotOf(&koWindow::Sized), 17);
    EXPECT_EQ(SlotOf(&koWindow::Moved), 18);
    EXPECT_EQ(SlotOf(&koWindow::Draw), 19);
    EXPECT_EQ(SlotOf(&koWindow::MouseExit), 20);
    EXPECT_EQ(SlotOf(&koWindow::MouseEnter), 21);
    EXPECT_EQ(SlotOf(&koWindow::DrawBackground), 22);
    EXPECT_EQ(SlotOf(&koWindow::RouteMouseCoords), 23);
    EXPECT_EQ(SlotOf(&koWindow::SetBuddy), 24);
    EXPECT_EQ(SlotOf(&koWindow::HandleBuddyUpdate), 25);
    EXPECT_EQ(SlotOf(&koWindow::StateChanged), 26);
    EXPECT_EQ(SlotOf(&koWindow::ReadFromDemoFile), 27);
    EXPECT_EQ(SlotOf(&koWindow::WriteToDemoFile), 28);
    EXPECT_EQ(SlotOf(&koWindow::WriteToSaveGame), 29);
    EXPECT_EQ(SlotOf(&koWindow::ReadFromSaveGame), 30);
    EXPECT_EQ(SlotOf(&koWindow::HasAction), 31);
    EXPECT_EQ(SlotOf(&koWindow::HasScripts), 32);
    EXPECT_EQ(SlotOf(&koWindow::RunNamedEvent), 33);
    EXPECT_EQ(SlotOf(&koWindow::ParseInternalVar), 34);

    // derived windows append theirs at 35
    struct Derived : koWindow {
        Derived() : koWindow(nullptr) {}
        virtual int Extra() { return 0; }
    };
    // Extra overrides nothing, so it takes the first slot after ParseInternalVar: 34 + 1 = 35.
    // This also catches a virtual appended at the end of koWindow, which would leave the numbers
    // above intact but move Extra to 36.
    EXPECT_EQ(SlotOf(&Derived::Extra), 35);
}

}  // namespace
