// Tab containers: pages, the button strip and its events; framed borders and
// the separator lines around tab pages.

#include "gui/WindowTabs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gui/GuiMaterials.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "library/Token.h"

namespace {

// Passed to RunScript when the active page changes, so it must agree with the window's numbering
// of its scripts.
constexpr int SCRIPT_ON_TAB_ACTIVATE = 13;

// These three fill a button whose page has a backColor with zero alpha. A visible backColor
// replaces them in every state.
const koVec4 TAB_INACTIVE_COLOR(0.10f, 0.14f, 0.19f, 0.55f);
const koVec4 TAB_ACTIVE_COLOR(0.22f, 0.29f, 0.36f, 0.75f);
const koVec4 TAB_HOVER_COLOR(0.17f, 0.23f, 0.30f, 0.68f);
// Used for the lines around a page when neither the page nor its container gives a readable
// sepcolor.
const koVec4 SEPARATOR_COLOR(0.74f, 0.81f, 0.88f, 1.0f);

// The text of a window variable, or null when the window has none of that
// name. Lookups by name never change the window.
const char* VarText(const koWindow* win, const char* name) {
    koWinVar* var = const_cast<koWindow*>(win)->GetWinVarByName(name, false);
    return var != nullptr ? var->c_str() : nullptr;
}

// Accepts four numbers split by commas or by blanks, such as "0.1,0.2,0.3,1" or "0.1 0.2 0.3 1",
// but not a mix of both. On failure out is left unchanged.
bool VarFour(const koWindow* win, const char* name, koVec4& out) {
    const char* text = VarText(win, name);
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    float v[4];
    if (std::sscanf(text, "%f , %f , %f , %f", &v[0], &v[1], &v[2], &v[3]) == 4 ||
        std::sscanf(text, "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]) == 4) {
        out.Set(v[0], v[1], v[2], v[3]);
        return true;
    }
    return false;
}

// On failure a and b may already be altered: for "5" the first number is stored before the second
// is missed. Callers therefore set both again when this returns false.
bool VarTwo(const koWindow* win, const char* name, float& a, float& b) {
    const char* text = VarText(win, name);
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    return std::sscanf(text, "%f , %f", &a, &b) == 2 || std::sscanf(text, "%f %f", &a, &b) == 2;
}

// True means only that the variable exists. Text that does not start with a number gives 0, so
// callers check the range themselves.
bool VarNumber(const koWindow* win, const char* name, float& out) {
    const char* text = VarText(win, name);
    if (text == nullptr) {
        return false;
    }
    out = static_cast<float>(std::strtod(text, nullptr));
    return true;
}

// A missing variable leaves out alone, so the caller's preset acts as the default.
bool VarBool(const koWindow* win, const char* name, bool& out) {
    const char* text = VarText(win, name);
    return text != nullptr && ParseBoolValue(text, out);
}

// Missing and empty names both give null, which callers take as "use the fallback".
const koMaterial* VarMaterial(const koWindow* win, const char* name) {
    const char* text = VarText(win, name);
    if (text == nullptr || text[0] == '\0') {
        return nullptr;
    }
    return guiMaterials->Find(text);
}

// The first of two variables that names a material.
const koMaterial* VarMaterial2(const koWindow* win, const char* first, const char* second) {
    const koMaterial* m = VarMaterial(win, first);
    return m != nullptr ? m : VarMaterial(win, second);
}

// layout.start is already an absolute position, so rect supplies only the place across the strip.
// With start 10 and tabSize 50, button 2 begins at 110.
koRectangle ButtonRect(const tabContainerLayout_t& layout, const koRectangle& rect, int i) {
    const float start = layout.start + static_cast<float>(i) * layout.tabSize;
    if (layout.column) {
        return koRectangle(rect.x, start, layout.thickness, layout.tabSize);
    }
    return koRectangle(start, rect.y, layout.tabSize, layout.thickness);
}

// Climbs the parents from win. A page counts as inside itself, and a null on either side gives
// false.
bool IsInside(const koWindow* win, const koWindow* page) {
    for (const koWindow* w = win; w != nullptr; w = w->GetParent()) {
        if (w == page) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Turns the container's variables into button positions along one axis. Drawing, hit testing and
// the separator cut-outs all use it, so the three agree on where a button lies. False means there
// is no strip.
bool BuildTabContainerLayout(const koWindow* container, const koRectangle& rect, int tabCount,
                             tabContainerLayout_t& layout) {
    if (tabCount <= 0) {
        return false;
    }
    layout.column = false;
    layout.thickness = 20.0f;
    layout.start = layout.end = layout.tabSize = 0.0f;
    float height = 0.0f;
    if (VarNumber(container, "tabheight", height) && height > 0.0f) {
        layout.thickness = height;
    }
    bool column = false;
    // A true value of this variable sets column: the buttons are then stacked along y at the left
    // edge, and thickness is measured along x.
    if (VarBool(container, "horizontal", column)) {
        layout.column = column;
    }
    float m1 = 0.0f;
    float m2 = 0.0f;
    // VarTwo may have stored one number before failing, hence the reset of both.
    if (!VarTwo(container, "tabmargins", m1, m2)) {
        m1 = m2 = 0.0f;
    }
    const float origin = layout.column ? rect.y : rect.x;
    const float length = layout.column ? rect.h : rect.w;
    // The strip cannot be thicker than the container, and a container with no extent there is
    // refused below.
    layout.thickness = std::min(layout.column ? rect.w : rect.h, layout.thickness);
    layout.start = origin + m1;
    layout.end = origin + length - m2;
    // Margins that meet or cross are ignored altogether. For a rect from 0 to 100 with margins 60
    // and 50, start 60 lies past end 50, so the buttons use 0 to 100.
    if (layout.start >= layout.end) {
        layout.start = origin;
        layout.end = origin + length;
    }
    if (layout.thickness <= 0.0f) {
        return false;
    }
    // A width of 200 with margins 10 and 10 leaves 180, so three tabs get 60 each.
    layout.tabSize = (layout.end - layout.start) / static_cast<float>(tabCount);
    return layout.tabSize > 0.0f;
}

// Splits a button along its long axis into start cap, middle and end cap; e is the length wanted
// for a cap. With no material at all the whole button is a plain fill.
void DrawTabButtonSegments(koDeviceContext* dc, const koRectangle& rect, bool vertical, float e,
                           const koMaterial* startCap, const koMaterial* middle, const koMaterial* endCap,
                           const koVec4& materialColor, const koVec4& fillColor) {
    if (dc == nullptr) {
        return;
    }
    if (startCap == nullptr && middle == nullptr && endCap == nullptr) {
        dc->DrawFilledRect(rect.x, rect.y, rect.w, rect.h, fillColor);
        return;
    }
    const float length = vertical ? rect.h : rect.w;
    float s = 0.0f;
    float endLen = 0.0f;
    // A start cap given alone also closes the far end, drawn mirrored. If a middle is given too,
    // the middle runs on to the end instead.
    const bool mirrorStart = endCap == nullptr && startCap != nullptr && middle == nullptr;
    if (e >= 0.0f) {
        // The start cap takes its length first and the end cap gets what remains. With e 8, a
        // length of 100 splits into 8, 84 and 8, while a length of 10 splits into 8, 0 and 2.
        s = startCap != nullptr ? std::min(length, e) : 0.0f;
        if (endCap != nullptr || mirrorStart) {
            endLen = std::min(length - s, e);
        }
    }
    const float mid = length - s - endLen;
    // One piece along the button: offset and length on its long axis.
    auto piece = [&](float offset, float len, const koMaterial* mat, bool mirror) {
        // Pieces without length, such as a cap that was not given or an e of 0, are skipped here.
        if (len <= 0.0f) {
            return;
        }
        koRectangle r = rect;
        if (vertical) {
            r.y += offset;
            r.h = len;
        } else {
            r.x += offset;
            r.w = len;
        }
        // A piece without a material still gets the fill colour, so a button with caps but no
        // middle has no hole in its centre.
        if (mat == nullptr) {
            dc->DrawFilledRect(r.x, r.y, r.w, r.h, fillColor);
            return;
        }
        if (mirror) {
            // A negative size draws the picture mirrored.
            if (vertical) {
                dc->DrawMaterial(r.x, r.y, r.w, -r.h, mat, materialColor, 1.0f, 1.0f);
            } else {
                dc->DrawMaterial(r.x, r.y, -r.w, r.h, mat, materialColor, 1.0f, 1.0f);
            }
            return;
        }
        dc->DrawMaterial(r.x, r.y, r.w, r.h, mat, materialColor, 1.0f, 1.0f);
    };
    piece(0.0f, s, startCap, false);
    piece(s, mid, middle, false);
    if (endCap != nullptr) {
        piece(s + mid, endLen, endCap, false);
    } else if (mirrorStart) {
        piece(s + mid, endLen, startCap, true);
    }
}

// Reduces the cut-outs to ranges along the line, sorts and merges them, and fills what lies
// between. Cut-outs may come in any order and may overlap.
void DrawBorderLineWithCutouts(koDeviceContext* dc, const koRectangle& line, bool horizontal,
                               const koVec4& color, const koList<koRectangle>* cutouts) {
    if (dc == nullptr || line.w <= 0.0f || line.h <= 0.0f) {
        return;
    }
    if (cutouts == nullptr || cutouts->Num() == 0) {
        dc->DrawFilledRect(line.x, line.y, line.w, line.h, color);
        return;
    }
    const float lineStart = horizontal ? line.x : line.y;
    const float lineEnd = lineStart + (horizontal ? line.w : line.h);
    koList<koVec2> ranges;
    for (int i = 0; i < cutouts->Num(); i++) {
        const koRectangle& c = (*cutouts)[i];
        // The cut-out must overlap the line across it (touching counts).
        const float acrossA = horizontal ? c.y : c.x;
        const float acrossB = acrossA + (horizontal ? c.h : c.w);
        const float lineA = horizontal ? line.y : line.x;
        const float lineB = lineA + (horizontal ? line.h : line.w);
        // A button from y 0 to 20 and a line at y 20 only touch, yet the button must open the
        // line, so equal edges are kept.
        if (acrossB < lineA || acrossA > lineB) {
            continue;
        }
        // Cut to the ends of the line. A cut-out beyond either end then has b <= a and is dropped.
        const float a = std::max(lineStart, horizontal ? c.x : c.y);
        const float b = std::min(lineEnd, (horizontal ? c.x + c.w : c.y + c.h));
        if (b > a) {
            ranges.Append(koVec2(a, b));
        }
    }
    // Merging in one pass needs the ranges in order of their start.
    std::sort(ranges.Ptr(), ranges.Ptr() + ranges.Num(),
              [](const koVec2& p, const koVec2& q) { return p.x < q.x; });
    auto fill = [&](float a, float b) {
        if (b <= a) {
            return;
        }
        if (horizontal) {
            dc->DrawFilledRect(a, line.y, b - a, line.h, color);
        } else {
            dc->DrawFilledRect(line.x, a, line.w, b - a, color);
        }
    };
    float pos = lineStart;
    int i = 0;
    while (i < ranges.Num()) {
        float a = ranges[i].x;
        float b = ranges[i].y;
        i++;
        // Takes in each following range that starts before or at the current end. On a line from 0
        // to 100, ranges 10-30 and 20-50 become 10-50, leaving fills 0-10 and 50-100.
        while (i < ranges.Num() && ranges[i].x <= b) {
            b = std::max(b, ranges[i].y);
            i++;
        }
        fill(pos, a);
        pos = std::max(pos, b);
    }
    // Draws the rest after the last gap, or the whole line when no cut-out met it.
    fill(pos, lineEnd);
}

// Gives 0 for the middle, 1 for the low side and 2 for the high side. An unknown word returns
// false and leaves value as it was.
static bool ParseScreenAlignToken(const koToken& token, uint8_t& value, const char* low, const char* high) {
    if (koStr::IsNumeric(token.c_str())) {
        // Numbers are clamped to the three valid choices: 7 becomes 2 and -3 becomes 0.
        const long v = std::strtol(token.c_str(), nullptr, 10);
        value = static_cast<uint8_t>(v < 0 ? 0 : (v > 2 ? 2 : v));
        return true;
    }
    if (token.Icmp("middle") == 0 || token.Icmp("center") == 0 || token.Icmp("default") == 0) {
        value = 0;
    } else if (token.Icmp(low) == 0) {
        value = 1;
    } else if (token.Icmp(high) == 0) {
        value = 2;
    } else {
        return false;
    }
    return true;
}

bool ParseScreenAlignXToken(const koToken& token, uint8_t& value) {
    return ParseScreenAlignToken(token, value, "left", "right");
}

bool ParseScreenAlignYToken(const koToken& token, uint8_t& value) {
    return ParseScreenAlignToken(token, value, "top", "bottom");
}

// Children that are not tab pages are skipped, so tab numbers are not positions in drawWindows.
int koWindow::GetTabContainerTabCount() const {
    if (!IsTabContainerDef()) {
        return 0;
    }
    int n = 0;
    for (int i = 0; i < drawWindows.Num(); i++) {
        if (drawWindows[i].win != nullptr && drawWindows[i].win->IsTabDef()) {
            n++;
        }
    }
    return n;
}

// Counts pages in the same order as GetTabContainerTabCount, so an index from 0 up to that count
// less one gives a page. Others give null.
koWindow* koWindow::GetTabContainerTabWindow(int index) const {
    if (!IsTabContainerDef() || index < 0) {
        return nullptr;
    }
    int n = 0;
    for (int i = 0; i < drawWindows.Num(); i++) {
        koWindow* w = drawWindows[i].win;
        if (w != nullptr && w->IsTabDef()) {
            if (n == index) {
                return w;
            }
            n++;
        }
    }
    return nullptr;
}

// Returns the request as written, with the fraction cut off and 0 for a missing variable. It is
// not limited to existing pages, as it is in UpdateTabContainerState.
int koWindow::GetTabContainerRequestedTabIndex() {
    const char* text = VarText(this, "activetab");
    return text != nullptr ? static_cast<int>(std::strtod(text, nullptr)) : 0;
}

int koWindow::GetTabContainerTabAt(float x, float y) {
    const int n = GetTabContainerTabCount();
    if (n <= 0) {
        return -1;
    }
    // The point is compared with the window's actual position, so the layout is built there and
    // not at drawRect's origin. Only the size comes from drawRect.
    const koRectangle r(actualX, actualY, drawRect.w, drawRect.h);
    tabContainerLayout_t layout;
    if (!BuildTabContainerLayout(this, r, n, layout)) {
        return -1;
    }
    // An edge shared by two buttons belongs to the later one, and the last button also owns its
    // far edge. With two buttons of 50 from 0, both x 50 and x 100 hit button 1.
    for (int i = 0; i < n; i++) {
        const float start = layout.start + static_cast<float>(i) * layout.tabSize;
        const float end = start + layout.tabSize;
        const bool last = i == n - 1;
        if (layout.column) {
            if (x >= actualX && x <= actualX + layout.thickness && y >= start &&
                (y < end || (last && y <= end))) {
                return i;
            }
        } else if (x >= start && y >= actualY && y <= actualY + layout.thickness &&
                   (x < end || (last && x <= end))) {
            return i;
        }
    }
    return -1;
}

// Brings the pages in line with the activetab variable: picks the index, shows one page, drops
// input state held by hidden ones, then runs the script.
void koWindow::UpdateTabContainerState(bool runScripts) {
    if (!IsTabContainerDef()) {
        return;
    }
    const int n = GetTabContainerTabCount();
    if (n == 0) {
        // With -1 stored, any page that exists on a later call differs from it and is activated
        // then.
        tabActiveIndex = -1;
        tabActiveSet = true;
        return;
    }
    int requested = 0;
    koWinVar* active = GetWinVarByName("activetab", false);
    if (active != nullptr) {
        const float v = static_cast<float>(std::strtod(active->c_str(), nullptr));
        // A missing or negative request means page 0, and one too large means the last page: with
        // three pages, 7 gives 2.
        if (v >= 0.0f) {
            requested = std::min(static_cast<int>(v), n - 1);
        }
    }
    // The usual way out when nothing has changed. tabActiveSet lets the very first call through
    // even if the index happens to match.
    if (tabActiveSet && requested == tabActiveIndex) {
        return;
    }
    tabActiveIndex = requested;
    tabActiveSet = true;
    if (active != nullptr) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", tabActiveIndex);
        // Writes the limited index back, so whoever reads the variable sees the page in force.
        active->Set(text);
    }
    koWindow* activePage = nullptr;
    for (int i = 0; i < n; i++) {
        koWindow* page = GetTabContainerTabWindow(i);
        page->visible = i == tabActiveIndex;
        if (i == tabActiveIndex) {
            activePage = page;
        }
    }
    // The hovered page is told that the mouse left it before the pointer is cleared, since it will
    // no longer be the visible one.
    if (overChild != nullptr && overChild != activePage && overChild->IsTabDef() &&
        overChild->parent == this) {
        overChild->MouseExit();
        overChild = nullptr;
    }
    // Focus and capture held inside a page that is now hidden are dropped.
    koUserInterfaceLocal* ui = ResolveGui();
    koWindow* desktop = ui != nullptr ? ui->GetDesktop() : nullptr;
    if (desktop != nullptr) {
        auto inInactivePage = [&](const koWindow* w) {
            // Windows inside the active page keep focus and capture. Those outside this container
            // match no page and are left alone as well.
            if (w == nullptr || IsInside(w, activePage)) {
                return false;
            }
            for (int i = 0; i < n; i++) {
                const koWindow* page = GetTabContainerTabWindow(i);
                if (page != activePage && IsInside(w, page)) {
                    return true;
                }
            }
            return false;
        };
        if (inInactivePage(desktop->captureChild)) {
            // Notified while the desktop still points to it, and cleared afterwards. Focus below
            // follows the same order.
            desktop->captureChild->LoseCapture();
            desktop->captureChild = nullptr;
        }
        if (inInactivePage(desktop->focusedChild)) {
            desktop->focusedChild->LoseFocus();
            desktop->focusedChild = nullptr;
        }
    }
    // Comes last, so the script finds visibility, focus and the activetab variable already
    // settled. With runScripts false the switch happens without it.
    if (runScripts && activePage != nullptr) {
        activePage->RunScript(SCRIPT_ON_TAB_ACTIVATE);
    }
}

void koWindow::DrawTabContainerTabs() {
    const int n = GetTabContainerTabCount();
    if (n < 1 || dc == nullptr) {
        return;
    }
    tabContainerLayout_t layout;
    if (!BuildTabContainerLayout(this, drawRect, n, layout)) {
        return;
    }
    koUserInterfaceLocal* ui = ResolveGui();
    // Without a gui there is no cursor to test, and -1 matches no button.
    const int hovered = ui != nullptr ? GetTabContainerTabAt(ui->CursorX(), ui->CursorY()) : -1;
    for (int i = 0; i < n; i++) {
        koWindow* page = GetTabContainerTabWindow(i);
        const koRectangle b = ButtonRect(layout, drawRect, i);
        const bool isActive = i == tabActiveIndex;
        // The active button never takes the hover look.
        const bool isHovered = !isActive && i == hovered;

        // The page's own backColor, once its alpha is above zero, wins over the state colours, so
        // the fill then looks the same active, hovered or idle.
        const koVec4& pageBack = page->backColor;
        koVec4 fill = pageBack.w > 0.0f ? pageBack
                                        : (isActive ? TAB_ACTIVE_COLOR
                                                    : (isHovered ? TAB_HOVER_COLOR : TAB_INACTIVE_COLOR));
        koVec4 label = page->foreColor;
        if (isActive) {
            koVec4 c;
            // Read into a separate colour, so a missing or unreadable value keeps the page's
            // foreColor.
            if (VarFour(page, "activecolor", c)) {
                label = c;
            }
        } else if (isHovered) {
            label = page->hoverColor;
        }
        koVec4 matColor = page->matColor;
        if (isHovered) {
            koVec4 c;
            if (VarFour(page, "hovermatcolor", c)) {
                matColor = c;
            }
        }

        const koMaterial* startCap = nullptr;
        const koMaterial* middle = nullptr;
        const koMaterial* endCap = nullptr;
        // The three pieces are chosen separately: an active page that names just one active
        // material takes its ordinary ones for the others.
        if (isActive) {
            startCap = VarMaterial2(page, "buttonactiveleftmat", "activeleftmat");
            middle = VarMaterial2(page, "buttonactivemiddlemat", "activemiddlemat");
            endCap = VarMaterial2(page, "buttonactiverightmat", "activerightmat");
        }
        if (startCap == nullptr) {
            startCap = VarMaterial2(page, "buttonleftmat", "leftmat");
        }
        if (middle == nullptr) {
            middle = VarMaterial2(page, "buttonmiddlemat", "middlemat");
        }
        if (endCap == nullptr) {
            endCap = VarMaterial2(page, "buttonrightmat", "rightmat");
        }
        // The built-in pictures serve only a horizontal strip whose page names no piece at all.
        // They set no end cap, so the middle runs to the end. A column without materials stays a
        // plain fill.
        if (startCap == nullptr && middle == nullptr && endCap == nullptr && !layout.column) {
            startCap = guiMaterials->Find(isActive ? "guis/assets/menu/tabedgeactive.tga"
                                                   : "guis/assets/menu/tabedge.tga");
            middle = guiMaterials->Find(isActive ? "guis/assets/menu/tabstripactive.tga"
                                                 : "guis/assets/menu/tabstrip.tga");
        }
        float edge = 8.0f;
        float e = 0.0f;
        // Zero is accepted and removes the caps. A negative width is ignored and 8 stays.
        if (VarNumber(page, "buttonedgewidth", e) && e >= 0.0f) {
            edge = e;
        }
        DrawTabButtonSegments(dc, b, layout.column, edge, startCap, middle, endCap, matColor, fill);

        // The caption uses the page's font, so the container's own is set again after the loop.
        page->SetFont();
        koRectangle textBox = b;
        textBox.x += page->textAlignx;
        textBox.y += page->textAligny;
        const koStr& caption = page->text;
        // Drawn before the caption so that it lies beneath. Colour codes are removed, since they
        // would tint the black text, and the label's alpha lets both fade together.
        if (page->textShadow != 0) {
            koStr shadowText = caption;
            shadowText.RemoveColors();
            koRectangle shadowRect = textBox;
            shadowRect.x += page->textShadow;
            shadowRect.y += page->textShadow;
            dc->DrawText(shadowText.c_str(), page->textScale, 1, koVec4(0.0f, 0.0f, 0.0f, label.w),
                         shadowRect, false);
        }
        dc->DrawText(caption.c_str(), page->textScale, 1, label, textBox, false);
    }
    SetFont();
}

// Draws up to three things in turn: the plain border, a frame built from materials, and for tab
// pages the separator lines.
void koWindow::DrawBorderAndCaption(const koRectangle& r) {
    if (dc == nullptr) {
        return;
    }
    const koVec4& border = borderColor;
    if ((flags & WIN_BORDER) && borderSize != 0.0f && border.w != 0.0f) {
        dc->DrawRect(r.x, r.y, r.w, r.h, borderSize, border);
    }

    // A leftmat alone does not start a frame. On a tab page that same name can supply a cap for
    // the page's button.
    if (VarText(this, "cornermat") != nullptr || VarText(this, "topmat") != nullptr) {
        const koMaterial* corner = VarMaterial(this, "cornermat");
        const koMaterial* top = VarMaterial(this, "topmat");
        const koMaterial* left = VarMaterial(this, "leftmat");
        const koMaterial* right = VarMaterial(this, "rightmat");
        const koMaterial* bottom = VarMaterial(this, "bottommat");
        // A side without its own material borrows the opposite one.
        if (right == nullptr) {
            right = left;
        }
        if (bottom == nullptr) {
            bottom = top;
        }
        if (corner != nullptr || top != nullptr || left != nullptr) {
            float cw = 16.0f;
            float ch = 16.0f;
            if (corner != nullptr) {
                cw = static_cast<float>(guiMaterials->ImageWidth(corner));
                ch = static_cast<float>(guiMaterials->ImageHeight(corner));
            }
            // A readable cornersize replaces the picture's size. If it is present but unreadable,
            // 16 by 16 is used, because VarTwo may have overwritten cw already.
            const char* cs = VarText(this, "cornersize");
            if (cs != nullptr) {
                if (!VarTwo(this, "cornersize", cw, ch)) {
                    cw = ch = 16.0f;
                }
            }
            float ew = 4.0f;
            float eh = 4.0f;
            if (!VarTwo(this, "edgesize", ew, eh)) {
                ew = eh = 4.0f;
            }
            // A negative size would turn the picture round, so signs are dropped here and
            // mirroring is decided in the draw calls below.
            cw = std::fabs(cw);
            ch = std::fabs(ch);
            ew = std::fabs(ew);
            eh = std::fabs(eh);
            const float x = r.x;
            const float y = r.y;
            const float w = r.w;
            const float h = r.h;
            // This kind of window has a frame in white, with sizes not cut to the window. Its
            // bottom and right sides are the top and left materials mirrored. It then leaves the
            // method, so no separator lines follow.
            if (defKeyword.Icmp("superWindowDef") == 0) {
                const koVec4& white = koDeviceContext::colorWhite;
                if (corner != nullptr && cw > 0.0f && ch > 0.0f) {
                    // In a window no taller than one corner the upper pieces would lie over the
                    // lower ones, so just the lower ones are drawn.
                    if (h > ch) {
                        dc->DrawMaterial(x, y, cw, ch, corner, white, 1.0f, 1.0f);
                        dc->DrawMaterial(x + w - cw, y, -cw, ch, corner, white, 1.0f, 1.0f);
                    }
                    dc->DrawMaterial(x, y + h - ch, cw, -ch, corner, white, 1.0f, 1.0f);
                    dc->DrawMaterial(x + w - cw, y + h - ch, -cw, -ch, corner, white, 1.0f, 1.0f);
                }
                if (top != nullptr && eh > 0.0f && w - 2.0f * cw > 0.0f) {
                    if (h > ch) {
                        dc->DrawMaterial(x + cw, y, w - 2.0f * cw, eh, top, white, 1.0f, 1.0f);
                    }
                    dc->DrawMaterial(x + cw, y + h - eh, w - 2.0f * cw, -eh, top, white, 1.0f, 1.0f);
                }
                if (left != nullptr && ew > 0.0f && h - 2.0f * ch > 0.0f) {
                    dc->DrawMaterial(x, y + ch, ew, h - 2.0f * ch, left, white, 1.0f, 1.0f);
                    dc->DrawMaterial(x + w - ew, y + ch, -ew, h - 2.0f * ch, left, white, 1.0f, 1.0f);
                }
                return;
            }
            const koVec4& mc = matColor;
            // Corners may take at most half the window each way. At width 20 a corner of 16
            // becomes 10, and the top and bottom edges, with 20 - 2 * 10 = 0 left, are skipped.
            cw = std::min(w / 2.0f, cw);
            ch = std::min(h / 2.0f, ch);
            ew = std::min(w, ew);
            eh = std::min(h, eh);
            if (top != nullptr && eh > 0.0f && w - 2.0f * cw > 0.0f) {
                dc->DrawMaterial(x + cw, y, w - 2.0f * cw, eh, top, mc, 1.0f, 1.0f);
                dc->DrawMaterial(x + cw, y + h - eh, w - 2.0f * cw, eh, bottom, mc, 1.0f, 1.0f);
            }
            if (left != nullptr && ew > 0.0f && h - 2.0f * ch > 0.0f) {
                dc->DrawMaterial(x, y + ch, ew, h - 2.0f * ch, left, mc, 1.0f, 1.0f);
                dc->DrawMaterial(x + w - ew, y + ch, ew, h - 2.0f * ch, right, mc, 1.0f, 1.0f);
            }
            // One picture serves all four corners, turned by negative sizes so that it faces
            // inward.
            if (corner != nullptr && cw > 0.0f && ch > 0.0f) {
                dc->DrawMaterial(x, y, cw, ch, corner, mc, 1.0f, 1.0f);
                dc->DrawMaterial(x + w - cw, y, -cw, ch, corner, mc, 1.0f, 1.0f);
                dc->DrawMaterial(x, y + h - ch, cw, -ch, corner, mc, 1.0f, 1.0f);
                dc->DrawMaterial(x + w - cw, y + h - ch, -cw, -ch, corner, mc, 1.0f, 1.0f);
            }
        }
    }

    // Separator lines belong only to tab pages that sit directly in a tab container.
    if (!IsTabDef() || parent == nullptr || !parent->IsTabContainerDef()) {
        return;
    }
    bool holdsContainer = false;
    for (int i = 0; i < drawWindows.Num(); i++) {
        if (drawWindows[i].win != nullptr && drawWindows[i].win->IsTabContainerDef()) {
            holdsContainer = true;
        }
    }
    // A page that holds a further tab container gets lines only if it shows some background of its
    // own, be it colour, picture or button materials.
    if (holdsContainer) {
        const koVec4& back = backColor;
        const koVec4& mc = matColor;
        const bool showsBackground =
            back.w > 0.0f || (background != nullptr && mc.w > 0.0f) || VarText(this, "leftmat") != nullptr ||
            VarText(this, "middlemat") != nullptr || VarText(this, "rightmat") != nullptr;
        if (!showsBackground) {
            return;
        }
    }
    koVec4 thick(1.0f, 1.0f, 1.0f, 1.0f);
    if (!VarFour(this, "seperatorlines", thick) && !VarFour(this, "separatorlines", thick)) {
        thick.Set(1.0f, 1.0f, 1.0f, 1.0f);
    }
    bool fullMargin = false;
    if (!VarBool(this, "seperatormargin", fullMargin)) {
        VarBool(this, "separatormargin", fullMargin);
    }
    koVec4 color = SEPARATOR_COLOR;
    // The page's colour comes first, then the container's, then the built-in one.
    if (!VarFour(this, "sepcolor", color) && !VarFour(parent, "sepcolor", color)) {
        color = SEPARATOR_COLOR;
    }
    bool column = false;
    VarBool(parent, "horizontal", column);

    // Holds the page's own button, so the line is left open where the active button joins its
    // page.
    koList<koRectangle> cutouts;
    const int n = parent->GetTabContainerTabCount();
    for (int k = 0; k < n; k++) {
        if (parent->GetTabContainerTabWindow(k) != this) {
            continue;
        }
        tabContainerLayout_t layout;
        // Uses the same layout and rect as DrawTabContainerTabs, so the gap falls exactly on the
        // drawn button. Without a layout the lines stay unbroken.
        if (BuildTabContainerLayout(parent, parent->drawRect, n, layout)) {
            cutouts.Append(ButtonRect(layout, parent->drawRect, k));
        }
        break;
    }
    koRectangle line = r;
    // By default the lines keep the same margins as the buttons: a width of 200 with tabmargins 10
    // and 10 gives lines over 180, starting 10 in.
    if (!fullMargin) {
        float m1 = 0.0f;
        float m2 = 0.0f;
        if (!VarTwo(parent, "tabmargins", m1, m2)) {
            m1 = m2 = 0.0f;
        }
        if (column) {
            line.y += m1;
            line.h -= m1 + m2;
        } else {
            line.x += m1;
            line.w -= m1 + m2;
        }
    }
    // Margins larger than the page leave no room, and then no lines are drawn. The button layout
    // differs, as it ignores such margins.
    if (line.w <= 0.0f || line.h <= 0.0f) {
        return;
    }
    // A line is never thicker than the area it frames.
    const float l = std::min(line.w, thick.x);
    const float t = std::min(line.h, thick.y);
    const float rr = std::min(line.w, thick.z);
    const float bb = std::min(line.h, thick.w);
    if (thick.x > 0.0f) {
        DrawBorderLineWithCutouts(dc, koRectangle(line.x, line.y, l, line.h), false, color, &cutouts);
    }
    if (thick.z > 0.0f) {
        // Placed back from the far edge by its own thickness, so that it stays inside the area.
        // The bottom line does the same.
        DrawBorderLineWithCutouts(dc, koRectangle(line.x + line.w - rr, line.y, rr, line.h), false, color,
                                  &cutouts);
    }
    if (thick.y > 0.0f) {
        DrawBorderLineWithCutouts(dc, koRectangle(line.x, line.y, line.w, t), true, color, &cutouts);
    }
    if (thick.w > 0.0f) {
        DrawBorderLineWithCutouts(dc, koRectangle(line.x, line.y + line.h - bb, line.w, bb), true, color,
                                  &cutouts);
    }
}
