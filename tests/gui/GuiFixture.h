#ifndef TW_TESTS_GUI_GUIFIXTURE_H
#define TW_TESTS_GUI_GUIFIXTURE_H

#include <gtest/gtest.h>

#include "support/GuiTestSupport.h"
#include "support/TestServices.h"

// The service stand-ins, then a GUI bench over a 640 x 480 screen.
class koGuiTest : public koServicesTest {
protected:
    koGuiTestBed bed;

    std::vector<koRecorded2D> Quads() const { return bed.renderer.Calls(koRecorded2D::QUAD); }
};

#endif
