// The list window: rows and columns from the GUI state, selection by mouse,
// keys and typing, and the scroll bar that follows the current row.

#include "gui/ListWindow.h"

#include <algorithm>
#include <cstdlib>

#include "framework/Common.h"
#include "framework/KeyInput.h"
#include "gui/GuiMaterials.h"
#include "gui/SliderWindow.h"
#include "gui/UserInterfaceLocal.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "sys/Sys.h"

// Mirrors "<listName>_item_<i>" keys of the GUI state as rows on screen and reports the chosen
// rows back as "_sel_<i>" and "_numsel". UpdateList pulls the rows in when the state changes or
// the window is activated, HandleEvent changes the selection, and CommonTail then brings
// selection, first row and scroll bar back into agreement. Draw paints from firstRow down and
// publishes the hovered row. The selection holds row indexes, and its first entry is the current
// row that keys move and the view follows. Columns come from the tab texts, which are stored while
// parsing and turned into tabInfo in PostParse.
constexpr int SCRIPT_ON_ENTER = 9;
// Keys from "_item_1024" upward are not read, so later rows do not appear.
constexpr int MAX_LIST_ITEMS = 1024;
// Both limits are measured against the GUI's own time, ui->GetTime().
constexpr int DOUBLE_CLICK_MSEC = 300;
constexpr int TYPE_AHEAD_MSEC = 1000;

// The scroll bar is created here so that the pointer is usable from the start, but it joins the
// window in InitScroller, once the orientation has been parsed and its rectangle can be worked
// out.
koListWindow::koListWindow(koDeviceContext* d, koUserInterfaceLocal* g)
    : koWindow(d, g), iconMaterialTable(256) {
    firstRow = 0;
    scrollBarSize = 0.0f;
    horizontal = false;
    multipleSel = false;
    lastClickTime = 0;
    lastTypeTime = 0;
    scrollBar = new koSliderWindow(d, g);
}

koListWindow::~koListWindow() {
    // Before PostParse the scroll bar is no child yet and is ours to free.
    if (scrollBar != nullptr && scrollBar->GetParent() != this) {
        delete scrollBar;
    }
}

// Returns true once the value has been consumed from src; names unknown here go on to the base
// window. Names are compared without regard to case.
bool koListWindow::ParseInternalVar(const char* varName, koParser* src) {
    if (koStr::Icmp(varName, "horizontal") == 0) {
        horizontal = src->ParseBool();
        return true;
    }
    if (koStr::Icmp(varName, "multipleSel") == 0) {
        multipleSel = src->ParseBool();
        return true;
    }
    // Pairs a keyword with the text member that receives it. The texts stay unparsed until
    // PostParse, because the columns are matched by index across all the lists and the keywords
    // may come in any order.
    struct textKeyword_t {
        const char* name;
        koStr koListWindow::*field;
    };
    static const textKeyword_t textKeywords[] = {
        {"listname", &koListWindow::listName},
        {"tabstops", &koListWindow::tabStopsText},
        {"tabaligns", &koListWindow::tabAlignsText},
        {"tabvaligns", &koListWindow::tabVAlignsText},
        {"tabTypes", &koListWindow::tabTypesText},
        {"tabTextScales", &koListWindow::tabTextScalesText},
        {"tabIconSizes", &koListWindow::tabIconSizesText},
        {"tabIconVOffset", &koListWindow::tabIconVOffsetsText},
    };
    for (const textKeyword_t& k : textKeywords) {
        if (koStr::Icmp(varName, k.name) == 0) {
            ParseString(src, this->*k.field);
            return true;
        }
    }
    if (koStr::Icmpn(varName, "mtr_", 4) == 0) {
        koStr matName;
        ParseString(src, matName);
        const koMaterial* mat = GUI_FindMaterial(matName.c_str());
        // The whole variable name, prefix included, is the key. After a declaration of mtr_lock, a
        // column of type 1 whose text is "mtr_lock" draws that material.
        iconMaterialTable.Set(varName, mat);
        return true;
    }
    return koWindow::ParseInternalVar(varName, src);
}

// The scroll bar and the row backgrounds draw as GUI surfaces whether or not
// their declaration stood (only icons keep the sort of a failed one).
static const koMaterial* FindSortedMaterial(const char* name) {
    const koMaterial* material = guiMaterials->Find(name);
    guiMaterials->SetSort(material, GUI_MATERIAL_SORT);
    return material;
}

// The bar's thickness is taken from its image and its length from the client area. With a client
// area 200 by 100 and a vertical bar image 16 wide, the bar sits at x 184, y 0, and is 16 wide and
// 100 high.
void koListWindow::InitScroller(bool horiz) {
    const char* barName = horiz ? "gfx/guis/scrollbarh" : "gfx/guis/scrollbarv";
    const koMaterial* mat = FindSortedMaterial(barName);
    koRectangle r;
    if (horiz) {
        scrollBarSize = static_cast<float>(guiMaterials->ImageHeight(mat));
        r = koRectangle(0.0f, clientRect.h - scrollBarSize, clientRect.w, scrollBarSize);
    } else {
        scrollBarSize = static_cast<float>(guiMaterials->ImageWidth(mat));
        r = koRectangle(clientRect.w - scrollBarSize, 0.0f, scrollBarSize, clientRect.h);
    }
    scrollBar->InitWithDefaults(horiz ? "_scrollerWinH" : "_scrollerWinV", r, foreColor, matColor, barName,
                                "gfx/guis/scrollbar_thumb", !horiz, true);
    // The parent link made here is what InScrollBar and the destructor test.
    InsertChild(scrollBar, nullptr);
    scrollBar->SetBuddy(this);
}

// Reads a comma separated list of numbers; "," tokens only separate.
template <class T>
static void ReadNumbers(const koStr& text, const char* sourceName, koList<T>& out) {
    if (text.Length() == 0) {
        return;
    }
    koParser src(text.c_str(), text.Length(), sourceName,
                 LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES);
    koToken tok;
    while (src.ReadToken(&tok)) {
        if (tok == ",") {
            continue;
        }
        out.Append(static_cast<T>(std::strtod(tok.c_str(), nullptr)));
    }
}

static int ReadIntToken(const koToken& tok) {
    return static_cast<int>(std::strtol(tok.c_str(), nullptr, 10));
}

// The base parsing is finished first, then the scroll bar is placed, then the tab texts become
// columns.
void koListWindow::PostParse() {
    koWindow::PostParse();
    InitScroller(horizontal);

    koList<int> stops;
    koList<int> aligns;
    koList<int> valigns;
    koList<int> types;
    koList<float> scales;
    koList<float> offsets;
    koList<koVec2> sizes;
    // Integer lists: a token that is no number counts as 0.
    const struct {
        const koStr* text;
        const char* source;
        koList<int>* out;
    } intLists[] = {{&tabStopsText, "tabstops", &stops},
                    {&tabAlignsText, "tabaligns", &aligns},
                    {&tabVAlignsText, "tabvaligns", &valigns},
                    {&tabTypesText, "tabtypes", &types}};
    for (const auto& l : intLists) {
        if (l.text->Length() == 0) {
            continue;
        }
        koParser src(l.text->c_str(), l.text->Length(), l.source,
                     LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES);
        koToken tok;
        while (src.ReadToken(&tok)) {
            if (tok != ",") {
                l.out->Append(ReadIntToken(tok));
            }
        }
    }
    ReadNumbers(tabTextScalesText, "tabtextscales", scales);
    ReadNumbers(tabIconVOffsetsText, "tabiconvoffsets", offsets);
    if (tabIconSizesText.Length() != 0) {
        koParser src(tabIconSizesText.c_str(), tabIconSizesText.Length(), "tabiconsizes",
                     LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES);
        koToken tok;
        while (src.ReadToken(&tok)) {
            if (tok == ",") {
                continue;
            }
            koVec2 size;
            size.x = static_cast<float>(ReadIntToken(tok));
            // Whatever token stands here is dropped, so a separator is required. "16,16,32,32"
            // gives two sizes: the loop reads 16, this line takes the comma, the next reads 16,
            // and the comma before 32 is skipped at the loop's top.
            src.ReadToken(&tok);  // the separator between width and height
            // A width at the end of the text with no height after it gets height 0.
            size.y = src.ReadToken(&tok) ? static_cast<float>(ReadIntToken(tok)) : 0.0f;
            sizes.Append(size);
        }
    }

    tabInfo.Clear();
    // The stops decide how many columns exist; surplus entries in the other lists are ignored.
    for (int i = 0; i < stops.Num(); i++) {
        listTab_t tab;
        tab.x = stops[i];
        // A column ends 4 units before the next stop. Stops 0, 100 and 250 give widths 96, 146 and
        // -1, where -1 tells Draw to run the column to the right edge of the row.
        tab.w = i + 1 < stops.Num() ? stops[i + 1] - stops[i] - 4 : -1;
        // Alignments count only when there is exactly one for each stop; otherwise all columns get
        // 0. The lists below fall back column by column instead.
        tab.align = aligns.Num() == stops.Num() ? aligns[i] : 0;
        tab.valign = i < valigns.Num() ? valigns[i] : 0;
        tab.type = i < types.Num() ? types[i] : 0;
        tab.textScale = i < scales.Num() ? scales[i] : static_cast<float>(textScale);
        tab.iconSize = i < sizes.Num() ? sizes[i] : koVec2(0.0f, 0.0f);
        tab.iconVOffset = i < offsets.Num() ? offsets[i] : 0.0f;
        tabInfo.Append(tab);
    }
    // Without this flag the window could not take the focus that Draw marks.
    flags |= WIN_CANFOCUS;
}

// The larger of the font's height and itemHeight. It can be 0, so callers guard before dividing:
// HandleEvent and UpdateList use 1 instead, and Draw gives up.
float koListWindow::RowHeight() {
    return std::max(GetMaxCharHeight(), static_cast<float>(GuiScreenInt(itemHeight)));
}

// How many rows the text area holds: 100 high with rows of 20 gives 5. A row height of 0 or less
// gives 0 instead of a division by zero.
int koListWindow::FitRows(float rowHeight) const {
    return rowHeight > 0.0f ? GuiScreenInt(textRect.h / rowHeight) : 0;
}

// The 3 units match the offset at which Draw paints the row backgrounds. With actualY 50, row
// height 20 and firstRow 4, a cursor at 113 gives 60 / 20 + 4 = row 7. rowHeight must not be 0,
// and the result may lie outside the list, so callers check it.
int koListWindow::RowAt(float cursorY, float rowHeight) const {
    return GuiScreenInt((cursorY - actualY - 3.0f) / rowHeight) + firstRow;
}

bool koListWindow::InScrollBar(float x, float y) const {
    return scrollBar->GetParent() == this && scrollBar->Contains(x, y);
}

// Replaces the whole selection with one row and does not check the range. Callers may pass -1 or a
// row past the end and leave the clamping to CommonTail.
void koListWindow::SetCurrentSel(int index) {
    selection.Clear();
    selection.Append(index);
}

// Takes a row index, not a position within the selection; a row that is not selected is ignored.
void koListWindow::ClearSelection(int index) {
    const int i = selection.FindIndex(index);
    if (i >= 0) {
        selection.RemoveIndex(i);
    }
}

void koListWindow::WriteSelection() {
    koUserInterfaceLocal* ui = ResolveGui();
    if (ui == nullptr) {
        return;
    }
    // With nothing selected "_sel_0" still reads 0, so "_numsel" is what tells an empty selection
    // from row 0.
    if (selection.Num() == 0) {
        ui->SetStateInt(va("%s_sel_0", listName.c_str()), 0);
    }
    for (int i = 0; i < selection.Num(); i++) {
        ui->SetStateInt(va("%s_sel_%i", listName.c_str(), i), selection[i]);
    }
    // Keys of an earlier, larger selection are not removed; this count says how many "_sel_" keys
    // are current.
    ui->SetStateInt(va("%s_numsel", listName.c_str()), selection.Num());
}

void koListWindow::UpdateList() {
    koUserInterfaceLocal* ui = ResolveGui();
    if (ui == nullptr) {
        return;
    }
    const koDictIndex& state = ui->GetStateIndex();
    items.Clear();
    for (int i = 0; i < MAX_LIST_ITEMS; i++) {
        const koKeyValue* item = state.FindKey(va("%s_item_%i", listName.c_str(), i));
        // The first missing key ends the list, while an empty value is merely skipped.
        // koListGUILocal blanks the keys of removed rows rather than deleting them, so those rows
        // vanish here.
        if (item == nullptr) {
            break;
        }
        if (!item->GetValue().IsEmpty()) {
            items.Append(item->GetValue());
        }
    }
    ui->SetStateInt(va("%s_num", listName.c_str()), items.Num());

    float rowHeight = RowHeight();
    if (rowHeight <= 0.0f) {
        rowHeight = 1.0f;
    }
    const int fit = FitRows(rowHeight);
    const int rows = items.Num();
    // The bar's value is the first visible row, so its highest value is the row count less the
    // rows that fit: 30 rows with 10 fitting give 0 to 20. A high end of 0 is how CommonTail and
    // Draw know that there is nothing to scroll.
    if (fit > 0 && fit < rows) {
        scrollBar->SetRange(0.0f, static_cast<float>(rows - fit), 1.0f);
    } else {
        scrollBar->SetRange(0.0f, 0.0f, 1.0f);
    }
    // The state is the authority for the selection on a refresh. Just "_sel_0" is read back, so a
    // multiple selection shrinks to its first row; a missing key counts as row 0.
    SetCurrentSel(
        static_cast<int>(std::strtol(state.GetText(va("%s_sel_0", listName.c_str()), "0"), nullptr, 10)));

    // Keeps the scroll position across a refresh as far as the new length allows. At value 20 with
    // 10 rows fitting, a list cut to 12 rows moves back to 2.
    float v = scrollBar->GetValue();
    v = std::min(std::max(v, 0.0f), static_cast<float>(std::max(rows - fit, 0)));
    scrollBar->SetValue(v);
    firstRow = static_cast<int>(v);

    // The rows may have changed, so a click or typed prefix from before the refresh must not be
    // continued.
    lastClickTime = 0;
    lastTypeTime = 0;
    typeAhead.Clear();
}

void koListWindow::StateChanged(bool) {
    UpdateList();
}

void koListWindow::Activate(bool activate, koStr& act) {
    koWindow::Activate(activate, act);
    if (activate) {
        UpdateList();
    }
}

// Counterpart of SetBuddy in InitScroller: the view takes its first row from the slider. The
// fraction is dropped, so 7.8 shows row 7 on top.
void koListWindow::HandleBuddyUpdate(koWindow*) {
    firstRow = static_cast<int>(scrollBar->GetValue());
}

// A mouse press is handled in two passes around the base handling: the first sets and publishes
// the selection, the second looks for a double click. Keys and typed characters act after the base
// handling. The string returned lives in eventResult or cmd, so it holds only until those members
// change.
const char* koListWindow::HandleEvent(const sysEvent_s* event, bool* updateVisuals) {
    koUserInterfaceLocal* ui = ResolveGui();
    if (ui == nullptr) {
        return "";
    }
    float rowHeight = RowHeight();
    if (rowHeight <= 0.0f) {
        rowHeight = 1.0f;
    }
    const float cx = ui->CursorX();
    const float cy = ui->CursorY();
    const bool ctrl = koKeyInput::IsDown(K_CTRL);
    // A key event with value2 of 0 is a release, which changes nothing in this list.
    const bool keyDown = event->eventType == SE_KEY && event->value2 != 0;

    // The selection is written before the window's own scripts see the click.
    if (keyDown && event->value == K_MOUSE1 && Contains(cx, cy) && !InScrollBar(cx, cy)) {
        const int row = RowAt(cy, rowHeight);
        // A press off the rows takes the last row. In an empty list that is -1.
        if (row < 0 || row >= items.Num()) {
            SetCurrentSel(items.Num() - 1);
        } else if (multipleSel && ctrl) {
            if (selection.FindIndex(row) >= 0) {
                ClearSelection(row);
            } else {
                selection.Append(row);
            }
        } else {
            SetCurrentSel(row);
        }
        WriteSelection();
    }

    // Kept apart: a later pass through the base handling reuses the GUI's
    // return buffer.
    eventResult = koWindow::HandleEvent(event, updateVisuals);
    const char* ret = eventResult.c_str();

    // Only key presses and typed characters go on from here; the base result stands for the rest.
    if (!keyDown && event->eventType != SE_CHAR) {
        return ret;
    }
    // At least 1, so that a window lower than one row still has a page size. Page keys move half
    // of it: 10 fitting rows give steps of 5.
    const int fit = std::max(1, FitRows(rowHeight));

    if (event->eventType == SE_KEY) {
        const int key = event->value;
        int step = 0;
        switch (key) {
            case K_ENTER:
            case K_KP_ENTER:
                // Enter leaves the selection as it is and skips CommonTail; the caller gets the
                // command text held in cmd.
                RunScript(SCRIPT_ON_ENTER);
                return cmd.c_str();
            case K_UPARROW:
            case K_MWHEELUP:
                step = -1;
                break;
            case K_DOWNARROW:
            case K_MWHEELDOWN:
                step = 1;
                break;
            case K_PGUP:
                step = -(fit / 2);
                break;
            case K_PGDN:
                step = fit / 2;
                break;
            case K_MOUSE1:
                break;
            default:
                return ret;
        }
        if (key == K_MOUSE1) {
            if (InScrollBar(cx, cy)) {
                return ret;
            }
            if (Contains(cx, cy)) {
                const int row = RowAt(cy, rowHeight);
                if (row < 0 || row >= items.Num()) {
                    SetCurrentSel(items.Num() - 1);
                } else if (!(multipleSel && ctrl)) {
                    if (selection.FindIndex(row) >= 0 && ui->GetTime() < lastClickTime + DOUBLE_CLICK_MSEC) {
                        RunScript(SCRIPT_ON_ENTER);
                        return cmd.c_str();
                    }
                    SetCurrentSel(row);
                    lastClickTime = ui->GetTime();
                }
            }
        } else if (ctrl) {
            // With Ctrl the view scrolls and the selection stays. CommonTail gets the same flag,
            // so it does not pull the view back to the current row.
            firstRow += step;
        } else if (selection.Num() == 0) {
            // Counts as if row 0 were current: down gives row 1, and up gives -1, which CommonTail
            // raises to 0.
            SetCurrentSel(step);
        } else {
            // May step past either end, which CommonTail corrects. A multiple selection collapses
            // to the one row reached from its first entry.
            SetCurrentSel(selection[0] + step);
        }
    } else {
        const int c = event->value;
        if (!koStr::CharIsPrintable(c)) {
            return ret;
        }
        // A pause longer than a second starts a new prefix; faster typing extends the old one.
        if (ui->GetTime() > lastTypeTime + TYPE_AHEAD_MSEC) {
            typeAhead.Clear();
        }
        lastTypeTime = ui->GetTime();
        typeAhead.Append(static_cast<char>(c));
        for (int i = 0; i < items.Num(); i++) {
            // Picks the first row from the top that begins with the typed text, ignoring case: "b"
            // then "a" finds "Bar". Without a match the selection stays, but the text is kept
            // until the pause.
            if (koStr::Icmpn(typeAhead.c_str(), items[i].c_str(), typeAhead.Length()) == 0) {
                SetCurrentSel(i);
                break;
            }
        }
    }
    CommonTail(event->value == K_MOUSE1, ctrl, updateVisuals, rowHeight);
    return eventResult.c_str();
}

// Shared end of key, character and click handling. The order matters: the selection is clamped
// first, the view then follows it, and the slider is set from the view before the result is
// published.
void koListWindow::CommonTail(bool clicked, bool ctrl, bool* updateVisuals, float rowHeight) {
    const int rows = items.Num();
    const int fit = FitRows(rowHeight);
    if (selection.Num() != 0 && selection[0] < 0) {
        SetCurrentSel(0);
    }
    const int current = selection.Num() != 0 ? selection[0] : 0;
    // In an empty list this stores -1, even after the step above made it 0.
    // koListGUILocal::GetSelection reads -1 as no row chosen.
    if (current >= rows) {
        SetCurrentSel(rows - 1);
    }

    if (scrollBar->GetHigh() <= 0.0f) {
        firstRow = 0;
        scrollBar->SetValue(0.0f);
    } else {
        // Moves the view no further than needed to show the current row. With firstRow 5 and 10
        // rows fitting, row 15 gives firstRow 6, row 3 gives 3, and rows 5 to 14 leave it alone.
        if (!ctrl) {
            if (selection.Num() == 0) {
                firstRow = 0;
            } else {
                const int s = selection[0];
                if (s < firstRow) {
                    firstRow = s;
                } else if (s >= firstRow + fit) {
                    firstRow = s - fit + 1;
                }
            }
        }
        // Needed above all after a Ctrl scroll, which adds its step unchecked.
        firstRow = std::min(std::max(firstRow, 0), std::max(rows - fit, 0));
        scrollBar->SetValue(static_cast<float>(firstRow));
        // Read back so that the list shows the position the slider actually holds.
        firstRow = static_cast<int>(scrollBar->GetValue());
    }

    if (!clicked) {
        // Scripts of the list react to keyboard selection as to a click.
        const sysEvent_t click = sys->GenerateMouseButtonEvent(1, true);
        // Sent to the base handling directly: through this class's own HandleEvent it would be
        // taken as a real click and select the row under the cursor.
        koWindow::HandleEvent(&click, updateVisuals);
    }
    WriteSelection();
}

void koListWindow::Draw(int, float, float) {
    koUserInterfaceLocal* ui = ResolveGui();
    if (ui == nullptr) {
        return;
    }
    const float rowHeight = RowHeight();
    float left = textRect.x;
    float top = textRect.y;
    float width = textRect.w;
    float bottom = textRect.y + textRect.h;
    // Room for the bar is given up only while there is something to scroll; otherwise the rows use
    // the full text area.
    if (scrollBar->GetHigh() > 0.0f) {
        if (horizontal) {
            bottom -= scrollBarSize;
        } else {
            width -= scrollBarSize;
        }
    }
    if (rowHeight <= 0.0f) {
        return;
    }

    // An unset variable gives null, which the code below takes as no material for that background.
    auto rowMaterial = [](const koWinStr& var) -> const koMaterial* {
        return var.Length() != 0 ? FindSortedMaterial(var.c_str()) : nullptr;
    };
    const koMaterial* focusMat = rowMaterial(backgroundFocus);
    const koMaterial* lineMat = rowMaterial(backgroundLine);
    const koMaterial* hoverMat = rowMaterial(backgroundHover);
    const koMaterial* greyMat = rowMaterial(backgroundGreyed);

    koDictIndex& state = ui->GetStateIndex();
    const koStr hoverKey = va("%s_hover", listName.c_str());
    // Reset on each draw, so the key reads -1 unless a row painted below lies under the cursor.
    state.SetInt(hoverKey.c_str(), -1);
    const float cx = ui->CursorX();
    const float cy = ui->CursorY();
    hover = !static_cast<bool>(noEvents) && Contains(cx, cy);

    const koVec4 white(1.0f, 1.0f, 1.0f, 1.0f);
    // Mends a fault: only a chosen row showed the focus, so a focused list
    // with none chosen (an empty server list, say) looked unfocused.
    bool chosen = false;
    for (int i = 0; i < selection.Num(); i++) {
        chosen = chosen || (selection[i] >= 0 && selection[i] < items.Num());
    }
    if ((flags & WIN_FOCUS) && !chosen) {
        if (focusMat != nullptr) {
            dc->DrawMaterial(left, top, width, bottom - top, focusMat, white, 1.0f, 1.0f);
        } else {
            // Full opacity keeps the outline visible even when the border colour is transparent.
            koVec4 outline = borderColor;
            outline.w = 1.0f;
            dc->DrawRect(left, top, width, bottom - top, 1.0f, outline);
        }
    }
    float rowY = top;
    for (int i = firstRow; i < items.Num(); i++) {
        const koRectangle rowRect(left, rowY, width, rowHeight);
        bool hovered = false;
        if (hover && rowRect.Contains(cx, cy)) {
            state.SetInt(hoverKey.c_str(), i);
            hovered = true;
        }
        const bool selected = selection.FindIndex(i) >= 0;
        // Selection wins over hover, and hover over the plain or greyed background, so a row gets
        // one background at most.
        if (selected) {
            if (focusMat != nullptr) {
                dc->DrawMaterial(left, rowY + 3.0f, width, rowHeight, focusMat, white, 1.0f, 1.0f);
            } else {
                const koVec4& border = borderColor;
                dc->DrawFilledRect(left, rowY + 3.0f, width, rowHeight, border);
                if (flags & WIN_FOCUS) {
                    koVec4 outline = border;
                    outline.w = 1.0f;
                    dc->DrawRect(left, rowY + 3.0f, width, rowHeight, 1.0f, outline);
                }
            }
        } else if (hovered) {
            if (hoverMat != nullptr) {
                dc->DrawMaterial(left, rowY + 3.0f, width, rowHeight, hoverMat, white, 1.0f, 1.0f);
            }
        } else {
            const koMaterial* m = static_cast<bool>(noEvents) ? greyMat : lineMat;
            if (m != nullptr) {
                dc->DrawMaterial(left, rowY + 3.0f, width, rowHeight, m, white, 1.0f, 1.0f);
            }
        }
        // Chosen apart from the background: a selected row under the cursor still gets the hover
        // colour for its text.
        const koVec4& color =
            hovered ? static_cast<const koVec4&>(hoverColor) : static_cast<const koVec4&>(foreColor);
        koRectangle textBox(left, rowY + 1.0f, width, rowHeight + 3.0f);

        if (tabInfo.Num() == 0) {
            dc->DrawText(items[i].c_str(), textScale, 0, color, textBox, false, -1);
        } else {
            const koStr& row = items[i];
            int tab = 0;
            // A row without tab characters skips a very narrow first column. With stops 0 and 8
            // the first is 4 wide, so the text goes into the second.
            if (row.Find('\t') < 0 && tabInfo.Num() >= 2 && tabInfo[0].w < 5) {
                tab = 1;
            }
            int start = 0;
            // The bound includes the length itself, so that an empty row still makes one pass and
            // a tab at the end yields a last, empty column.
            while (start <= row.Length()) {
                int end = row.Find('\t', start);
                if (end < 0) {
                    end = row.Length();
                }
                // Surplus segments are dropped with a warning, which recurs on each draw while
                // such a row is visible.
                if (tab >= tabInfo.Num()) {
                    common->Warning("koListWindow::Draw: gui '%s' window '%s' tabInfo.Num() exceeded",
                                    ui->Name(), name.c_str());
                    break;
                }
                const koStr segment(row.c_str(), start, end);
                const listTab_t& t = tabInfo[tab++];
                koRectangle col = textBox;
                col.x = left + static_cast<float>(t.x);
                // In a row 300 wide, a last column at 250 gets the remaining 50.
                col.w = t.w == -1 ? width - static_cast<float>(t.x) : static_cast<float>(t.w);
                // Keeps long text from running into the next column. Both column types must reach
                // the matching pop, so do not leave the loop in between.
                dc->PushClipRect(col);
                if (t.type == 0) {
                    const float scale = t.textScale > 0.0f ? t.textScale : static_cast<float>(textScale);
                    dc->DrawText(segment.c_str(), scale, t.align, color, col, false, -1);
                } else if (t.type == 1 && segment.Length() != 0) {
                    const koMaterial** found = nullptr;
                    // The column's text is the name under which ParseInternalVar stored the
                    // material; a name not in the table draws "_default".
                    const koMaterial* icon = iconMaterialTable.Get(segment.c_str(), &found)
                                                 ? *found
                                                 : guiMaterials->Find("_default");
                    float ix = 0.0f;
                    // 0 is left, 1 centred, 2 right. In a column at x 100 and 60 wide, a 16 wide
                    // icon lands at 100, 122 or 144.
                    if (t.align == 0) {
                        ix = col.x;
                    } else if (t.align == 1) {
                        ix = col.x + col.w / 2.0f - t.iconSize.x / 2.0f;
                    } else if (t.align == 2) {
                        ix = col.x + col.w - t.iconSize.x;
                    }
                    float iy = 0.0f;
                    // 0 is top, 1 middle, 2 bottom, within the text box, which is 3 units higher
                    // than the row. With row height 21 and an icon 16 high, the middle is 24 / 2 -
                    // 8 = 4 below the box's top, plus the column's offset.
                    if (t.valign == 0) {
                        iy = col.y + t.iconVOffset;
                    } else if (t.valign == 1) {
                        iy = col.y + (rowHeight + 3.0f) / 2.0f - t.iconSize.y / 2.0f + t.iconVOffset;
                    } else if (t.valign == 2) {
                        iy = col.y + rowHeight + 3.0f - t.iconSize.y + t.iconVOffset;
                    }
                    dc->DrawMaterial(ix, iy, t.iconSize.x, t.iconSize.y, icon, white, 1.0f, 1.0f);
                }
                dc->PopClipRect();
                if (end >= row.Length()) {
                    break;
                }
                start = end + 1;
            }
        }
        rowY += rowHeight;
        // rowY is already the top of the next row here, so the last row painted may reach below
        // the bottom edge.
        if (rowY > bottom) {
            break;
        }
    }
}
