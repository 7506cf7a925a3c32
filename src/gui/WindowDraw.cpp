/*
 * Lays out GUI windows and paints them, from the desktop down through its children. Redraw is the
 * per-frame path: it steps the desktop's time events, rebuilds the rectangles with CalcClientRect,
 * shifts them to their screen position, paints background, border and text, and then redraws the
 * child windows with its own client origin as their offset. The rectangles are parent-relative
 * between passes and hold screen positions only while a pass runs, whereas actualX and actualY
 * keep the last screen position for the hit tests in Contains. CalcRects refreshes those positions
 * for a whole subtree without painting.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/CVarSystem.h"
#include "gui/GuiMaterials.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "gui/WindowTabs.h"
#include "library/math/Rotation.h"
#include "renderer/RenderSystem.h"

const koMaterial* GUI_FindMaterial(const char* name);

// The material a window names in one of its variables, or null when it has
// no such variable or the variable is empty.
static const koMaterial* FindWindowMaterial(koWindow* window, const char* varName) {
    koWinVar* var = window->GetWinVarByName(varName, false);
    if (var == nullptr) {
        return nullptr;
    }
    const char* value = var->c_str();
    if (value == nullptr || value[0] == '\0') {
        return nullptr;
    }
    return guiMaterials->Find(value);
}

// Accepts "1,2,3,4" as well as "1 2 3 4"; blanks around the commas are optional. Unless all four
// numbers are read, it returns false and leaves out untouched, so a caller must not use out after
// a failure.
static bool ParseFourFloats(const char* text, koVec4& out) {
    float v[4];
    if (std::sscanf(text, "%f , %f , %f , %f", &v[0], &v[1], &v[2], &v[3]) == 4 ||
        std::sscanf(text, "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]) == 4) {
        out.Set(v[0], v[1], v[2], v[3]);
        return true;
    }
    return false;
}

// Redraw reads the value as a mode: 1 stops before time events and drawing, 2 runs the time events
// but draws nothing, 3 draws without running the time events.
static int SkipGuiShaders() {
    return cvarSystem->GetCVarInteger("r_skipGuiShaders");
}

// An empty name leaves background as it was, which is why SetupFromState sets it to null before
// calling this.
void koWindow::SetupBackground() {
    if (backGroundName.NeedsUpdate()) {
        backGroundName.Update();
    }
    const koStr& bgName = backGroundName;
    if (bgName.Length() > 0) {
        background = GUI_FindMaterial(bgName.c_str());
    }
    backGroundName.SetMaterialPtr(&background);
}

// Derives flags from the parsed variables. It only adds flags and never clears them, so a second
// call after borderSize has gone back to 0 still leaves WIN_BORDER set.
void koWindow::SetupFromState() {
    background = nullptr;
    SetupBackground();
    if (borderSize != 0.0f) {
        flags |= WIN_BORDER;
    }
    // A register can change rotate or shear later on, so the presence of the register counts here,
    // not the current value.
    if (regList.FindReg("rotate") != nullptr || regList.FindReg("shear") != nullptr) {
        flags |= WIN_TRANSFORM;
    }
    // Must follow the border test above, because CalcClientRect insets the client area only when
    // WIN_BORDER is set.
    CalcClientRect(0.0f, 0.0f);
    if (scripts[ON_ACTION] != nullptr) {
        cursor = 1;
        flags |= WIN_CANFOCUS;
    }
}

// Rebuilds drawRect, clientRect and textRect from rect, so earlier offsets are dropped. The
// results are relative to the parent; Redraw and CalcRects add the screen offset afterwards.
void koWindow::CalcClientRect(float xofs, float yofs) {
    const koRectangle& r = rect;
    drawRect = r;
    // An inverted rect gives its far corner as x and y: 100,100 with size 30 by 20 draws from
    // 70,80.
    if (flags & WIN_INVERTRECT) {
        drawRect.x = r.x - r.w;
        drawRect.y = r.y - r.h;
    }
    drawRect.x += xofs;
    drawRect.y += yofs;

    if (dc != nullptr) {
        float ex = 0.0f;
        float ey = 0.0f;
        dc->GetVirtualScreenExpansion(forceAspectWidth, forceAspectHeight, ex, ey);
        // A child moves with an anchored parent; it is not shifted twice.
        const bool parentFree = parent == nullptr || (parent->flags & WIN_DESKTOP) != 0;
        // ex is the extra virtual width on each side. Alignment 1 moves the window left by it, 2
        // moves it right, and 0 leaves it in place. Under a parent that is itself aligned, the
        // offset handed down by that parent already contains the shift.
        if (ex > 0.0f && (parentFree || parent->screenAlignX == 0)) {
            if (screenAlignX == 1) {
                drawRect.x -= ex;
            } else if (screenAlignX == 2) {
                drawRect.x += ex;
            }
        }
        if (ey > 0.0f && (parentFree || parent->screenAlignY == 0)) {
            if (screenAlignY == 1) {
                drawRect.y -= ey;
            } else if (screenAlignY == 2) {
                drawRect.y += ey;
            }
        }
    }

    clientRect = drawRect;
    // A window without a positive width and height keeps the textRect of an earlier call.
    // Otherwise text starts 2 units inside the client area plus its own alignment offset, so a
    // client x of 100 with textAlignx 5 gives 107.
    if (r.w > 0.0f && r.h > 0.0f) {
        if ((flags & WIN_BORDER) && borderSize != 0.0f) {
            clientRect.x += borderSize;
            clientRect.y += borderSize;
            clientRect.w -= borderSize;
            clientRect.h -= borderSize;
        }
        textRect = clientRect;
        textRect.x += 2.0f + textAlignx;
        textRect.w -= 2.0f;
        textRect.y += 2.0f + textAligny;
        textRect.h -= 2.0f;
    }
    // The pivot for SetupTransforms: the centre of rect, still parent-relative, to which that
    // method adds x and y.
    origin.Set(r.x + r.w * 0.5f, r.y + r.h * 0.5f);
}

// Takes the parent's client origin on screen as x and y, and records actualX and actualY for this
// window and, by recursion, all its drawWindows. The children need the shifted clientRect, so the
// shift is undone only after the loop.
void koWindow::CalcRects(float x, float y) {
    CalcClientRect(0.0f, 0.0f);
    drawRect.Offset(x, y);
    clientRect.Offset(x, y);
    actualX = drawRect.x;
    actualY = drawRect.y;
    for (int i = 0; i < drawWindows.Num(); i++) {
        drawWindows[i].win->CalcRects(clientRect.x + xOffset, clientRect.y + yOffset);
    }
    drawRect.Offset(-x, -y);
    clientRect.Offset(-x, -y);
}

// The static work variables are shared by all windows, so each call starts by resetting trans, and
// nothing in them may be relied on after a child has been set up.
void koWindow::SetupTransforms(float x, float y) {
    static koMat3 trans;
    static koVec3 org;
    static koRotation rot;
    static const koVec3 vec(0.0f, 0.0f, 1.0f);
    static koMat3 smat;

    trans.Identity();
    org.Set(origin.x + x, origin.y + y, 0.0f);

    if (rotate != 0.0f) {
        rot.Set(org, vec, rotate);
        trans = rot.ToMat3();
    }
    const koVec2& sh = shear;
    if (sh.x != 0.0f || sh.y != 0.0f) {
        smat.Identity();
        smat[0][1] = sh.x;
        smat[1][0] = sh.y;
        trans = trans * smat;
    }
    // The device context is touched only when some element differs from identity by more than
    // 0.000001. A window without rotation or shear therefore keeps the transform already in force,
    // which is how children inherit their parent's.
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            if (std::fabs(trans[i][j] - mat3_identity[i][j]) > 0.000001f) {
                dc->SetTransformInfo(org, trans);
                return;
            }
        }
    }
}

// Tests against the screen position last stored by Redraw or CalcRects, so one of them must have
// run since the window moved. All four edges count as inside. Only a rectangle with both sides
// zero is refused outright.
bool koWindow::Contains(float x, float y) const {
    if (drawRect.w == 0.0f && drawRect.h == 0.0f) {
        return false;
    }
    return x >= actualX && x <= actualX + drawRect.w && y >= actualY && y <= actualY + drawRect.h;
}

bool koWindow::Contains(const koRectangle& sr, float x, float y) const {
    if (sr.w == 0.0f && sr.h == 0.0f) {
        return false;
    }
    // sr lies in the same space as drawRect, and actualX - drawRect.x is the distance from there
    // to the screen. With drawRect.x 10, actualX 110 and sr.x 15, the test starts at 115.
    const koRectangle r(actualX - drawRect.x + sr.x, actualY - drawRect.y + sr.y, sr.w, sr.h);
    return x >= r.x && x <= r.Right() && y >= r.y && y <= r.Bottom();
}

// Adds up rect positions from this window to the root, converting to int at each level. The
// window's own position is included, so r is taken as relative to this window.
void koWindow::ClientToScreen(koRectangle* r) const {
    int x = 0;
    int y = 0;
    for (const koWindow* p = this; p != nullptr; p = p->parent) {
        const koRectangle& pr = p->rect;
        x = GuiScreenInt(static_cast<float>(x) + pr.x);
        y = GuiScreenInt(static_cast<float>(y) + pr.y);
    }
    r->x += static_cast<float>(x);
    r->y += static_cast<float>(y);
}

// Builds the same integer sum as ClientToScreen and subtracts it. The two must keep the same
// conversion at each level, or a round trip would drift.
void koWindow::ScreenToClient(koRectangle* r) const {
    int x = 0;
    int y = 0;
    for (const koWindow* p = this; p != nullptr; p = p->parent) {
        const koRectangle& pr = p->rect;
        x = GuiScreenInt(static_cast<float>(x) + pr.x);
        y = GuiScreenInt(static_cast<float>(y) + pr.y);
    }
    r->x -= static_cast<float>(x);
    r->y -= static_cast<float>(y);
}

// Hover is recorded in the parent's overChild, so a window without a parent is never hovered.
bool koWindow::IsHovered() const {
    return parent != nullptr && parent->overChild == this && !static_cast<bool>(noEvents);
}

void koWindow::DebugDraw(int, float, float) {
    if (dc == nullptr) {
        return;
    }
    dc->EnableClipping(false);
    dc->DrawRect(drawRect.x, drawRect.y, drawRect.w, drawRect.h, 1.0f, koDeviceContext::colorRed);
    dc->EnableClipping(true);
}

void koWindow::DrawBackground(const koRectangle& drawRectIn) {
    // Either variable marks the window as framed, even with an empty value. A framed window gets
    // only its fill here and skips the left, middle and right pieces below.
    const bool framed =
        GetWinVarByName("cornermat", false) != nullptr || GetWinVarByName("topmat", false) != nullptr;
    koRectangle fill = drawRectIn;
    if (framed && defKeyword.Icmp("superWindowDef") == 0) {
        koWinVar* margins = GetWinVarByName("margins", false);
        koVec4 m;
        // The margins are in the order left, right, top, bottom. "8,6,4,2" on a 100 by 50 area
        // moves the fill by 8,4 and shrinks it to 86 by 44.
        if (margins != nullptr && margins->c_str()[0] != '\0' && ParseFourFloats(margins->c_str(), m)) {
            fill.x += m.x;
            fill.y += m.z;
            fill.w -= m.x + m.y;
            fill.h -= m.z + m.w;
        }
    }

    if (fill.w > 0.0f && fill.h > 0.0f) {
        const koVec4& back = backColor;
        if (back.w != 0.0f) {
            dc->DrawFilledRect(fill.x, fill.y, fill.w, fill.h, back);
        }
        const koVec4& matCol = matColor;
        if (background != nullptr && matCol.w != 0.0f) {
            float scalex = matScalex;
            float scaley = matScaley;
            if (flags & WIN_NATURALMATSCALE) {
                // Until an image reports its size the scales stay as set.
                const int iw = guiMaterials->ImageWidth(background);
                const int ih = guiMaterials->ImageHeight(background);
                if (iw > 0 && ih > 0) {
                    // The scale is the number of repeats across the fill: a fill 256 wide with an
                    // image 64 wide gives 4.
                    scalex = fill.w / static_cast<float>(iw);
                    scaley = fill.h / static_cast<float>(ih);
                }
            }
            dc->DrawMaterial(fill.x, fill.y, fill.w, fill.h, background, matCol, scalex, scaley);
        }
    }

    if (framed) {
        return;
    }
    const bool hovered = IsHovered();
    const koMaterial* left = nullptr;
    const koMaterial* middle = nullptr;
    const koMaterial* right = nullptr;
    // Each piece falls back on its own, so a window may name just a middle hover material and keep
    // its normal ends.
    if (hovered) {
        left = FindWindowMaterial(this, "lefthovermat");
        middle = FindWindowMaterial(this, "middlehovermat");
        right = FindWindowMaterial(this, "righthovermat");
    }
    if (left == nullptr) {
        left = FindWindowMaterial(this, "leftmat");
    }
    if (middle == nullptr) {
        middle = FindWindowMaterial(this, "middlemat");
    }
    if (right == nullptr) {
        right = FindWindowMaterial(this, "rightmat");
    }
    if (left == nullptr && middle == nullptr && right == nullptr) {
        return;
    }
    // The end pieces are half the height wide by default. An edgewidth of 0 is honoured, while a
    // negative one leaves the default.
    float edge = drawRectIn.h / 2.0f;
    koWinVar* edgeVar = GetWinVarByName("edgewidth", false);
    if (edgeVar != nullptr) {
        const float e = static_cast<float>(std::strtod(edgeVar->c_str(), nullptr));
        if (e >= 0.0f) {
            edge = e;
        }
    }
    koVec4 color = matColor;
    if (hovered) {
        koWinVar* hoverMat = GetWinVarByName("hovermatcolor", false);
        koVec4 c;
        if (hoverMat != nullptr && ParseFourFloats(hoverMat->c_str(), c)) {
            color = c;
        }
    }
    DrawTabButtonSegments(dc, drawRectIn, false, edge, left, middle, right, color, backColor);
}

void koWindow::Draw(int, float, float) {
    // A tab container draws its tabs in place of its text, and a tabDef directly inside one
    // returns before its text is drawn.
    if (IsTabContainer()) {
        DrawTabContainerTabs();
        return;
    }
    if (defKeyword.Icmp("tabDef") == 0 && parent != nullptr && parent->IsTabContainer()) {
        return;
    }
    if (text.NeedsUpdate()) {
        text.Update();
    }
    const koStr& str = text;
    if (str.Length() == 0) {
        return;
    }
    const koVec4& color =
        IsHovered() ? static_cast<const koVec4&>(hoverColor) : static_cast<const koVec4&>(foreColor);
    // True means the fly-in has taken over this frame, even if it drew nothing because no time has
    // passed yet. Once it runs out it returns false, and the plain text below appears in that same
    // frame.
    if (DrawRetailTextEffect(color)) {
        return;
    }

    if (textShadow != 0) {
        koStr shadowText = str;
        shadowText.RemoveColors();
        koRectangle shadowRect = textRect;
        shadowRect.x += textShadow;
        shadowRect.y += textShadow;
        koVec4 shadowColor = koDeviceContext::colorBlack;
        // The shadow takes the text's alpha so that both fade together.
        shadowColor.w = color.w;
        dc->DrawText(shadowText.c_str(), textScale, textAlign, shadowColor, shadowRect, !(flags & WIN_NOWRAP),
                     -1);
    }
    dc->DrawText(str.c_str(), textScale, textAlign, color, textRect, !(flags & WIN_NOWRAP), -1);

    if (gui_edit.GetBool()) {
        const koRectangle& r = rect;
        // The labels sit above and below the window, where its own clip rectangle would cut them
        // off.
        dc->EnableClipping(false);
        dc->DrawText(va("x: %i  y: %i", GuiScreenInt(r.x), GuiScreenInt(r.y)), 0.25f, 0,
                     koDeviceContext::colorWhite, koRectangle(r.x, r.y - 15.0f, 100.0f, 20.0f), false);
        dc->DrawText(va("w: %i  h: %i", GuiScreenInt(r.w), GuiScreenInt(r.h)), 0.25f, 0,
                     koDeviceContext::colorWhite, koRectangle(r.x + r.w, r.y + r.h + 5.0f, 100.0f, 20.0f),
                     false);
        dc->EnableClipping(true);
    }
}

// x and y are the parent's client origin on screen, including its scroll offset. The early returns
// all come before the rectangles are shifted, so the matching shift back at the end is never
// missed.
void koWindow::Redraw(float x, float y) {
    // Takes over the parent's gui and device context when they differ. Parents are drawn first, so
    // a change at the top reaches the whole tree in one pass.
    if (parent != nullptr) {
        if (parent->gui != nullptr && parent->gui != gui) {
            gui = parent->gui;
        }
        if (parent->dc != nullptr && parent->dc != dc) {
            dc = parent->dc;
        }
    }
    if (gui == nullptr) {
        return;
    }
    // The time step's scripts may replace the desktop; it stays until the
    // drawing below is done with it.
    const koGuiBusyScope busy((flags & WIN_DESKTOP) ? gui : nullptr);
    const int skip = SkipGuiShaders();
    if (skip == 1 || dc == nullptr) {
        return;
    }
    const int time = gui->GetTime();

    if ((flags & WIN_DESKTOP) && skip != 3) {
        // Time events run from the desktop alone, and only when more than 15 milliseconds have
        // passed since lastTimeRun, so redraws in quick succession do not each step the scripts.
        if (GuiTimeSince(time, lastTimeRun) > 15) {
            RunTimeEvents(time);
        }
    }
    if (skip == 2) {
        return;
    }

    if (flags & WIN_SHOWTIME) {
        dc->DrawText(va(" %0.1f seconds\n%s", static_cast<float>(GuiTimeSince(time, timeLine)) / 1000.0f,
                        gui->GetStateIndex().GetText("name")),
                     0.35f, 0, koDeviceContext::colorWhite, koRectangle(100.0f, 0.0f, 80.0f, 80.0f), false);
    }
    if (flags & WIN_SHOWCOORDS) {
        dc->EnableClipping(false);
        const koRectangle& r = rect;
        dc->DrawText(va("x: %i y: %i  cursorx: %i cursory: %i", GuiScreenInt(r.x), GuiScreenInt(r.y),
                        static_cast<int>(gui->CursorX()), static_cast<int>(gui->CursorY())),
                     0.25f, 0, koDeviceContext::colorWhite, koRectangle(0.0f, 0.0f, 100.0f, 20.0f), false);
        dc->EnableClipping(true);
    }
    if (IsTabContainer()) {
        UpdateTabContainerState(true);
    }

    // Comes after the time events, so a rect changed by a script is drawn at its new place in the
    // same frame.
    CalcClientRect(0.0f, 0.0f);
    dc->SetSize(forceAspectWidth, forceAspectHeight);
    drawRect.Offset(x, y);
    clientRect.Offset(x, y);
    textRect.Offset(x, y);
    actualX = drawRect.x;
    actualY = drawRect.y;

    // Both calls run for hidden windows too. The credit check compares drawRect.y with a fixed
    // height, so it must come after the shift to screen position. Running them before Draw lets an
    // onStart seen here begin its fly-in this frame.
    HandleRetailSpecialVars();
    UpdateRetailCreditActivation();

    if (visible) {
        koVec3 oldOrg;
        koMat3 oldTrans;
        SetFont();
        // Saved before this window's own transform is set and restored after the children, so
        // siblings drawn later are not turned with it.
        dc->GetTransformInfo(oldOrg, oldTrans);
        SetupTransforms(x, y);
        DrawBackground(drawRect);
        DrawBorderAndCaption(drawRect);

        // The clip is pushed after the border is drawn, since clientRect lies inside the border.
        // WIN_NOCLIP is tested again before the pop, so it must not change in between or the clip
        // stack goes out of step.
        if (!(flags & WIN_NOCLIP)) {
            koRectangle clip = clientRect;
            if (flags & WIN_DESKTOP) {
                float ex = 0.0f;
                float ey = 0.0f;
                dc->GetVirtualScreenExpansion(forceAspectWidth, forceAspectHeight, ex, ey);
                // The desktop clip is widened on both sides so that windows aligned to the screen
                // edges stay visible: with ex 40, a clip of 0 to 640 becomes -40 to 680.
                if (ex > 0.0f) {
                    clip.x -= ex;
                    clip.w += 2.0f * ex;
                }
                if (ey > 0.0f) {
                    clip.y -= ey;
                    clip.h += 2.0f * ey;
                }
            }
            dc->PushClipRect(clip);
        }

        Draw(time, x, y);

        if (gui_debug.GetBool()) {
            DebugDraw(time, x, y);
        }

        const bool tabbed = IsTabContainer();
        int tabNumber = 0;
        for (int i = 0; i < drawWindows.Num(); i++) {
            koWindow* child = drawWindows[i].win;
            if (tabbed && child->defKeyword.Icmp("tabDef") == 0) {
                // Only tabDef children are counted, and skipped ones count as well, so the number
                // matches tabActiveIndex whatever other children stand between them. Children of
                // another kind are drawn for every tab.
                const int n = tabNumber++;
                if (n != tabActiveIndex) {
                    continue;
                }
            }
            // clientRect is already in screen space here, so offsets add up level by level.
            child->Redraw(clientRect.x + xOffset, clientRect.y + yOffset);
        }

        dc->SetTransformInfo(oldOrg, oldTrans);
        if (!(flags & WIN_NOCLIP)) {
            dc->PopClipRect();
        }

        // With gui_edit on, each visible window draws the cursor. Otherwise just the desktop does,
        // when its cursor is not hidden and the gui is active or is a menu.
        if (gui_edit.GetBool() ||
            ((flags & WIN_DESKTOP) && !(flags & WIN_NOCURSOR) && !static_cast<bool>(hideCursor) &&
             (gui->IsActive() || (flags & WIN_MENUGUI)))) {
            // Resets the transform so that a rotated or sheared window does not distort the
            // cursor.
            dc->SetTransformInfo(vec3_origin, mat3_identity);
            gui->DrawCursor();
        }

        if (gui_debug.GetBool() && (flags & WIN_DESKTOP)) {
            dc->EnableClipping(false);
            dc->DrawText(va("x: %1.f y: %1.f", gui->CursorX(), gui->CursorY()), 0.25f, 0,
                         koDeviceContext::colorWhite, koRectangle(0.0f, 0.0f, 100.0f, 20.0f), false);
            dc->DrawText(gui->Name(), 0.25f, 0, koDeviceContext::colorWhite,
                         koRectangle(0.0f, 20.0f, 300.0f, 20.0f), false);
            dc->EnableClipping(true);
        }
    }

    // Returns the rectangles to parent-relative form. actualX and actualY keep the screen
    // position, and Contains relies on the difference between the two.
    drawRect.Offset(-x, -y);
    clientRect.Offset(-x, -y);
    textRect.Offset(-x, -y);
}
