#ifndef TW_GUI_WINDOWTABS_H
#define TW_GUI_WINDOWTABS_H

// Tab strips of tab containers, framed borders and separator lines, and the
// screen alignment tokens. The windows are plain koWindows; these are the
// routines their drawing and event code share.

#include <cstdint>

#include "gui/DeviceContext.h"
#include "library/List.h"

class koMaterial;
class koToken;
class koWindow;

struct tabContainerLayout_t {
    bool column;
    float thickness;
    float start;
    float end;
    float tabSize;
};

bool BuildTabContainerLayout(const koWindow* container, const koRectangle& rect, int tabCount,
                             tabContainerLayout_t& layout);
void DrawTabButtonSegments(koDeviceContext* dc, const koRectangle& rect, bool vertical, float edgeWidth,
                           const koMaterial* startCap, const koMaterial* middle, const koMaterial* endCap,
                           const koVec4& materialColor, const koVec4& fillColor);
void DrawBorderLineWithCutouts(koDeviceContext* dc, const koRectangle& line, bool horizontal,
                               const koVec4& color, const koList<koRectangle>* cutouts);
bool ParseScreenAlignXToken(const koToken& token, uint8_t& value);
bool ParseScreenAlignYToken(const koToken& token, uint8_t& value);

#endif
