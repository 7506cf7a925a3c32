/*
 * Checks how the device context measures, wraps, aligns, colours and animates text, and how it
 * finds fonts. Drawn glyphs end up as quads recorded by the test bed's renderer, which the tests
 * read back through Quads() and QuadText(). Two DrawText overloads are used: one lays lines out in
 * a rectangle and can report where they start, the other draws a run from a baseline point. Quads
 * pile up over successive draws, so a test clears the renderer when it wants a fresh count.
 */
#include <cstring>
#include <string>

#include "gui/DeviceContext.h"
#include "gui/GuiFixture.h"

namespace {

class TextTest : public koGuiTest {
protected:
    const koVec4 white{1, 1, 1, 1};
    // Scale 1 picks the large size: every glyph advances 10 units.
    static constexpr float kScale = 1.0f;

    // Returns the text offset at which each line starts, beginning with 0, so Num() is the number
    // of lines. It really draws (the flag before &starts is false), which lets callers check the
    // quads as well.
    koList<int> Layout(const char* text, float width, bool wrap = true) {
        koList<int> starts;
        bed.dc.DrawText(text, kScale, 0, white, koRectangle(0, 0, width, 400), wrap, -1, false, &starts);
        return starts;
    }
};

TEST_F(TextTest, WidthsSkipColourEscapes) {
    // Two escapes of two characters leave 8 of the 12 characters: 8 * 10 = 80.
    EXPECT_EQ(bed.dc.TextWidth("^1abc^0defgh", kScale, 0), 80);
    EXPECT_EQ(bed.dc.TextWidth("^ a", kScale, 0), 30);  // "^ " is no escape
    // The limit counts the escape's characters too: 3 covers "^1a", one glyph. A limit of 0 means
    // no limit.
    EXPECT_EQ(bed.dc.TextWidth("^1abc", kScale, 3), 10);
    EXPECT_EQ(bed.dc.TextWidth(nullptr, kScale, 0), 0);
    // The ties tell the rounding apart: 4.5 to 4 and 2.5 to 2 rule out rounding halves up, 3.5 to
    // 4 and 5.5 to 6 rule out truncation.
    EXPECT_EQ(bed.dc.CharWidth('a', 0.35f), 4);  // 3.5 rounds to even
    EXPECT_EQ(bed.dc.CharWidth('a', 0.45f), 4);  // 4.5 rounds to even
    EXPECT_EQ(bed.dc.CharWidth('a', 0.55f), 6);  // 5.5 rounds to even
    EXPECT_EQ(bed.dc.MaxCharHeight(0.25f), 2);   // 2.5
    EXPECT_EQ(bed.dc.MaxCharWidth(kScale), 10);
}

TEST_F(TextTest, WrapsAtTheLastSpaceThatFits) {
    koList<int> starts = Layout("abc def", 50.0f);
    ASSERT_EQ(starts.Num(), 2);
    EXPECT_EQ(starts[0], 0);
    EXPECT_EQ(starts[1], 4);
    // The space at offset 3 that took the break leaves no quad, so quads[3] is the "d" that opens
    // the second line.
    EXPECT_EQ(bed.renderer.QuadText(), "abcdef");
    auto quads = Quads();
    ASSERT_EQ(quads.size(), 6u);
    EXPECT_EQ(quads[0].y, 10.0f - 8.0f);          // baseline minus the glyph top
    EXPECT_EQ(quads[3].y, 10.0f + 15.0f - 8.0f);  // the next line is row + 5 lower
}

TEST_F(TextTest, LineBreakPairsCountOnce) {
    struct Case {
        const char* text;
        int lines;
    } cases[] = {
        {"a\r\nb", 2}, {"a\n\rb", 2}, {"a\n\nb", 3}, {"a\rb", 2}, {"ab", 1},
    };
    for (const Case& c : cases) {
        bed.renderer.Clear();
        EXPECT_EQ(Layout(c.text, 300.0f).Num(), c.lines) << c.text;
        EXPECT_EQ(bed.renderer.QuadText(), "ab") << c.text;
    }
}

TEST_F(TextTest, MeasureWithoutWrapGivesTheFirstLine) {
    EXPECT_EQ(bed.dc.DrawText("abcd\nefg", kScale, 0, white, koRectangle(0, 0, 300, 100), false, -1, true),
              4);
    // Three glyphs fill 30 of the 35 units; the fourth crosses the edge and is still counted.
    EXPECT_EQ(bed.dc.DrawText("abcdefgh", kScale, 0, white, koRectangle(0, 0, 35, 100), false, -1, true), 4);
    EXPECT_TRUE(Quads().empty());
}

TEST_F(TextTest, AlignmentUsesTheWidthUpToTheBreak) {
    bed.dc.DrawText("ab", kScale, koDeviceContext::ALIGN_RIGHT, white, koRectangle(0, 0, 100, 100), true);
    bed.dc.DrawText("ab", kScale, koDeviceContext::ALIGN_CENTER, white, koRectangle(0, 0, 100, 100), true);
    auto q = Quads();
    ASSERT_EQ(q.size(), 4u);
    // Both strings are 20 wide: 100 - 20 = 80 for right, (100 - 20) / 2 = 40 for centre. q[2] is
    // the first glyph of the second draw.
    EXPECT_EQ(q[0].x, 80.0f);
    EXPECT_EQ(q[2].x, 40.0f);
}

TEST_F(TextTest, LinesOfAnyLengthStayInTheirBuffer) {
    // glyphs of no width never overflow the rectangle, so only the line
    // buffer's end breaks the run
    for (int c = 0; c < 256; c++) {
        // SetFont returns the font record itself, so this edit changes what the draws below see.
        bed.dc.SetFont(0)->fontInfoLarge.glyphs[c].advance = 0;
    }
    std::string text(5000, 'x');
    koList<int> starts;
    bed.dc.DrawText(text.c_str(), kScale, 0, white, koRectangle(0, 0, 100, 100000), true, -1, true, &starts);
    // Five full or partial lines for 5000 characters hold for a MAX_LINE_CHARS from 1000 up to
    // 1249.
    ASSERT_EQ(starts.Num(), 5);
    EXPECT_EQ(starts[1], koDeviceContext::MAX_LINE_CHARS);
    EXPECT_EQ(starts[4], 4 * koDeviceContext::MAX_LINE_CHARS);

    std::string wide(3000, 'y');
    // Without wrapping there is one line, so what lies past the buffer's end is dropped. The
    // measuring call above recorded no quads to disturb the count.
    bed.dc.DrawText(wide.c_str(), kScale, 0, white, koRectangle(0, 0, 1e9f, 100000), false);
    EXPECT_EQ(static_cast<int>(Quads().size()), koDeviceContext::MAX_LINE_CHARS);
}

TEST_F(TextTest, ANegativeWidthEndsTheLayout) {
    // after the breaks, the first letter overflows at once and finds no
    // break of its own line
    koList<int> starts;
    // The returns open lines at offsets 1 and 2. The third line cannot take even one glyph, so the
    // layout has to stop there instead of breaking again without advancing.
    bed.dc.DrawText("\r\rkl", kScale, 0, white, koRectangle(0, 0, -16, 100), true, 0, true, &starts, 64);
    EXPECT_EQ(starts.Num(), 3);
}

TEST_F(TextTest, EmptyTextDrawsOnlyTheBlinkingCursor) {
    bed.dc.DrawText("", kScale, 0, white, koRectangle(5, 7, 100, 100), true, 0);
    auto q = Quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].ch, '_');  // overstrike on after Init
    EXPECT_EQ(q[0].x, 5.0f);
    EXPECT_EQ(q[0].y, 7.0f + 10.0f - 8.0f);

    bed.renderer.Clear();
    // Tic 16 hides the cursor and tic 32 shows it again.
    bed.SetTic(16);  // the dark half of the blink
    bed.dc.DrawText("", kScale, 0, white, koRectangle(5, 7, 100, 100), true, 0);
    EXPECT_TRUE(Quads().empty());

    bed.SetTic(32);
    bed.dc.SetOverStrike(false);
    bed.dc.DrawText("", kScale, 0, white, koRectangle(5, 7, 100, 100), true, 0);
    ASSERT_EQ(Quads().size(), 1u);
    EXPECT_EQ(Quads()[0].ch, '|');
}

TEST_F(TextTest, CursorPositions) {
    // after the last glyph
    bed.dc.DrawText(0, 20, kScale, white, "ab", 0, 0, 0, 2);
    auto q = Quads();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[2].ch, '_');
    EXPECT_EQ(q[2].x, 20.0f);

    // on the "^" of an escape: two fifths of its advance to the left; on
    // the character after it, one fifth
    struct Case {
        int cursor;
        float x;
    } cases[] = {{1, 10.0f - 4.0f}, {2, 10.0f - 2.0f}};
    // The "a" ends at x 10. The cursor is searched for by its character, and -1 stays if none was
    // drawn, which fails the comparison.
    for (const Case& c : cases) {
        bed.renderer.Clear();
        bed.dc.DrawText(0, 20, kScale, white, "a^1b", 0, 0, 0, c.cursor);
        float cursorX = -1.0f;
        for (const koRecorded2D& r : Quads()) {
            if (r.ch == '_') {
                cursorX = r.x;
            }
        }
        EXPECT_FLOAT_EQ(cursorX, c.x) << c.cursor;
    }
}

TEST_F(TextTest, ColourEscapesChangeTheColourAndKeepAlpha) {
    const koVec4 color(0.5f, 0.5f, 0.5f, 0.25f);
    // The return value counts characters used, escapes included: 1 + 2 + 1 + 2 + 1 = 7. "^0" goes
    // back to the caller's colour, not to a fixed one.
    EXPECT_EQ(bed.dc.DrawText(0, 20, kScale, color, "a^1b^0c", 0, 0, 0), 7);
    auto q = Quads();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].color, color);
    EXPECT_EQ(q[1].color, koVec4(1, 0, 0, 0.25f));
    EXPECT_EQ(q[2].color, color);
    EXPECT_EQ(q[2].x, 20.0f);

    bed.renderer.Clear();
    // With alpha 0 nothing is drawn and no character counted; the two quads checked below come
    // from the limited call alone.
    EXPECT_EQ(bed.dc.DrawText(0, 20, kScale, koVec4(1, 1, 1, 0), "abc", 0, 0, 0), 0);
    EXPECT_EQ(bed.dc.DrawText(0, 20, kScale, white, "abcdef", 0, 2, 0), 2);
    EXPECT_EQ(Quads().size(), 2u);
}

TEST_F(TextTest, SplineFlyIn) {
    const char* text = "hello world";
    bed.dc.DrawText(0, 50, kScale, white, text, 0, 0, 0);
    const auto plain = Quads();

    bed.renderer.Clear();
    bed.dc.SetRetailSplineEffect(1.0f, 10);
    bed.dc.DrawText(0, 50, kScale, white, text, 0, 0, 0);
    auto settled = Quads();
    ASSERT_EQ(settled.size(), plain.size());
    for (size_t i = 0; i < plain.size(); i++) {
        EXPECT_NEAR(settled[i].x, plain[i].x, 1e-3f);
        EXPECT_NEAR(settled[i].y, plain[i].y, 1e-3f);
        EXPECT_FLOAT_EQ(settled[i].color.w, 1.0f);
    }

    bed.renderer.Clear();
    bed.dc.SetRetailSplineEffect(0.5f, 10);
    bed.dc.DrawText(0, 50, kScale, white, text, 0, 0, 0);
    int moved = 0;
    for (size_t i = 0; i < Quads().size(); i++) {
        // Trails add quads, so the index into the plain run is clamped. One glyph out of place is
        // enough.
        moved += Quads()[i].x != plain[std::min(i, plain.size() - 1)].x;
    }
    EXPECT_GT(moved, 0);
    // the main glyph of each character never falls below 0.18 of the alpha
    float minMain = 1.0f;
    std::vector<koRecorded2D> q = Quads();
    for (size_t i = 0; i < q.size(); i++) {
        // A trail comes right before its main glyph, with the same character and a lower alpha.
        // Comparing the alpha keeps a main "l" of "hello" from passing for the trail of the next
        // one.
        const bool trail = i + 1 < q.size() && q[i + 1].ch == q[i].ch && q[i].color.w < q[i + 1].color.w;
        if (!trail) {
            minMain = std::min(minMain, q[i].color.w);
        }
    }
    EXPECT_GE(minMain, 0.18f - 1e-6f);

    bed.renderer.Clear();
    bed.dc.SetRetailSplineEffect(0.0f, 3);
    bed.dc.DrawText(0, 50, kScale, white, text, 0, 0, 0);
    EXPECT_EQ(Quads().size(), 2 * plain.size());  // every glyph with its trail
}

TEST_F(TextTest, FontsComeFromTheLanguageFolder) {
    struct Case {
        const char* lang;
        const char* file;
    } cases[] = {
        {"german", "fonts/english"},
        {"German", "fonts/German"},
        {"english", "fonts/english"},
    };
    // The language must match in case to get its own folder: "german" falls back to english. Font
    // names are looked up without regard to case, as "FONTS" finds index 0.
    for (const Case& c : cases) {
        services.cvars.SetCVarString("sys_lang", c.lang);
        bed.dc.Shutdown();  // the font list is shared: start it afresh
        koGuiTestBed other;
        ASSERT_FALSE(other.renderer.fontsAsked.empty());
        EXPECT_EQ(other.renderer.fontsAsked[0], c.file) << c.lang;
        EXPECT_EQ(other.dc.FindFont("FONTS"), 0);
        EXPECT_EQ(other.dc.FindFont("fonts/an_bold"), 1);
        EXPECT_EQ(other.renderer.fontsAsked.back(), std::string(c.file) + "/an_bold");
    }
}

TEST_F(TextTest, RegisteredFontNamesAreTerminated) {
    const std::string longName(100, 'q');
    const int index = bed.dc.FindFont(longName.c_str());
    ASSERT_GE(index, 0);
    fontInfoEx_t* font = bed.dc.SetFont(index);
    EXPECT_EQ(std::strlen(font->name), static_cast<size_t>(FONT_NAME_LEN - 1));
    for (const fontInfo_t* size : {&font->fontInfoSmall, &font->fontInfoMedium, &font->fontInfoLarge}) {
        // strnlen returns the full buffer size when there is no terminator, so a smaller result
        // proves there is one.
        EXPECT_LT(strnlen(size->name, FONT_NAME_LEN), static_cast<size_t>(FONT_NAME_LEN));
        for (const glyphInfo_t& g : size->glyphs) {
            ASSERT_LT(strnlen(g.materialName, FONT_MATERIAL_NAME_LEN),
                      static_cast<size_t>(FONT_MATERIAL_NAME_LEN));
        }
    }
}

TEST_F(TextTest, FailedRegistrationReportsAndSelectsTheFirstFont) {
    bed.renderer.fontFiller = nullptr;
    EXPECT_EQ(bed.dc.FindFont("fonts/missing"), -1);
    // The path is matched just up to "[fonts/", as the folder after it depends on the language.
    EXPECT_NE(services.common.printed.find("Could not register font fonts/missing [fonts/"),
              std::string::npos);
    EXPECT_EQ(bed.dc.SetFont(-1), bed.dc.SetFont(0));
}

}  // namespace
