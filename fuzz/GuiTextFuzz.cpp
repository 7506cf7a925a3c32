// GUI text layout: window texts come from GUI files, the GUI state and the
// language table. The first eight bytes choose the scale, the rectangle,
// wrapping, alignment, the cursor and the fly-in (or, with bit 1 of the
// seventh byte, the scale and rectangle come as raw floats after them); the
// rest is the text, laid out and measured in every form.

#include <cstring>

#include "FuzzSupport.h"
#include "gui/DeviceContext.h"
#include "support/GuiTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    static koGuiTestBed* bed = [] {
        koGuiTestBed* b = new koGuiTestBed(1920, 1080);
        b->renderer.recordQuads = false;
        return b;
    }();
    if (size < 8) {
        return 0;
    }
    float scale = static_cast<float>(data[0]) / 64.0f;         // 0 to 4
    float width = static_cast<float>(data[1]) * 4.0f - 16.0f;  // a few negative widths too
    float height = static_cast<float>(data[2]) * 2.0f;
    size_t textStart = 8;
    // Bit 1 of byte 6: the scale, width and height are the next twelve bytes
    // as they are, as a GUI save or definition may give any float.
    if ((data[6] & 2) != 0 && size >= 20) {
        std::memcpy(&scale, data + 8, sizeof(scale));
        std::memcpy(&width, data + 12, sizeof(width));
        std::memcpy(&height, data + 16, sizeof(height));
        textStart = 20;
    }
    const bool wrap = (data[3] & 1) != 0;
    const bool calcOnly = (data[3] & 2) != 0;
    const int align = (data[3] >> 2) % 3;
    const int cursor = static_cast<int>(static_cast<int8_t>(data[4]));
    const int limit = data[5];
    const std::string text(reinterpret_cast<const char*>(data + textStart), size - textStart);
    const koVec4 color(1.0f, 1.0f, 1.0f, 1.0f);
    koDeviceContext& dc = bed->dc;

    if (data[6] & 1) {
        dc.SetRetailSplineEffect(static_cast<float>(data[7]) / 255.0f, data[7] % 100);
    } else {
        dc.ClearRetailSplineEffect();
    }
    dc.PushClipRect(koRectangle(0, 0, 640, 480));
    dc.PushClipRect(koRectangle(10, 10, width, height));

    koList<int> starts;
    dc.DrawText(text.c_str(), scale, align, color, koRectangle(5, 5, width, height), wrap, cursor, calcOnly,
                &starts, limit);
    dc.DrawText(10, 40, scale, color, text.c_str(), 0.5f, limit, 0, cursor);
    dc.TextWidth(text.c_str(), scale, limit);
    for (int i = 0; i < starts.Num(); i++) {
        if (starts[i] < 0 || starts[i] > static_cast<int>(text.size())) {
            __builtin_trap();
        }
    }

    dc.PopClipRect();
    dc.PopClipRect();
    bed->renderer.Clear();
    FuzzForgetOutput();
    return 0;
}
