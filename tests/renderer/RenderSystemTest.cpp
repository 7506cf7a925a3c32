/*
 * Drives the render system through its public calls and checks the recorded command lists, the
 * crop stack, text drawing, the gamma table and the correction of display settings. Tests on the
 * fixture queue work between BeginFrame and EndFrame; the list is handed to the executor at
 * EndFrame, so Lists() is read only after it. The plain tests need no frame: they start their own
 * cvars or use a recorder derived from the render system. The globals tr, glConfig and the cvars
 * are shared state, which is why some tests put a changed setting back.
 */
#include "renderer/RenderSystemFixture.h"
#include "renderer/images/RenderTexture.h"
#include "support/SessionStandIns.h"
#include "support/SlotOf.h"

namespace {

class RenderSystemTest : public koRenderSystemTest {};

// The numbers follow the order of the virtual declarations, so a method inserted in front of
// others moves them and fails here. DrawStretchPic is overloaded, and the casts select the float
// form for 19 and the vertex form for 59.
TEST(RenderSystemSlots, InterfaceOrderIsFixed) {
    EXPECT_EQ(SlotOf(&koRenderSystem::DeferredInit), 2);
    EXPECT_EQ(SlotOf(&koRenderSystem::Init), 3);
    EXPECT_EQ(SlotOf(&koRenderSystem::RegisterFont), 16);
    EXPECT_EQ(
        SlotOf(static_cast<void (koRenderSystem::*)(float, float, float, float, float, float, float, float,
                                                    const koMaterial*)>(&koRenderSystem::DrawStretchPic)),
        19);
    EXPECT_EQ(SlotOf(&koRenderSystem::DrawBigStringExt), 26);
    EXPECT_EQ(SlotOf(&koRenderSystem::BeginFrame), 39);
    EXPECT_EQ(SlotOf(&koRenderSystem::UnCrop), 44);
    EXPECT_EQ(
        SlotOf(static_cast<void (koRenderSystem::*)(const koDrawVert*, const int*, int, int,
                                                    const koMaterial*, bool, float, float, float, float)>(
            &koRenderSystem::DrawStretchPic)),
        59);
    EXPECT_EQ(SlotOf(&koRenderSystem::TakeScreenshot), 61);
}

// One picture in a 1920 x 1080 frame: the buffer, the 2D view with the
// clipped quad, the swap.
TEST_F(RenderSystemTest, FrameWithOnePictureGivesTheCommandList) {
    const koMaterial* m = Material("textures/a");
    tr.BeginFrame(1920, 1080);
    tr.DrawStretchPic(-10, 0, 20, 10, 0, 0, 1, 1, m);
    tr.EndFrame(nullptr, nullptr);

    ASSERT_EQ(Lists().size(), 1u);
    const std::vector<koRecordedCommand>& list = Lists()[0];
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].id, CMD_NOP);
    EXPECT_EQ(list[1].id, CMD_SET_BUFFER);
    EXPECT_EQ(list[1].setBuffer.buffer, 0x405);
    EXPECT_EQ(list[1].setBuffer.frameCount, tr.frameNumber);
    EXPECT_EQ(list[2].id, CMD_DRAW_VIEW);
    EXPECT_EQ(list[3].id, CMD_SWAP_BUFFERS);

    const viewDef_s& view = list[2].view;
    EXPECT_EQ(view.viewport.x1, 0);
    EXPECT_EQ(view.viewport.y1, 0);
    // Rectangles hold the last pixel and not the size, hence 1920 - 1 and 1080 - 1.
    EXPECT_EQ(view.viewport.x2, 1919);
    EXPECT_EQ(view.viewport.y2, 1079);
    EXPECT_EQ(view.scissor.x2, 1919);
    EXPECT_EQ(view.scissor.y2, 1079);
    // 2D drawing uses a 640 x 480 space whatever the window size. With the offsets below, x runs
    // from -1 at 0 to 1 at 640, and the negative y scale puts y = 0 at the top, at 1, and y = 480
    // at -1.
    EXPECT_FLOAT_EQ(view.projectionMatrix[0], 2.0f / 640.0f);
    EXPECT_FLOAT_EQ(view.projectionMatrix[5], -2.0f / 480.0f);
    EXPECT_FLOAT_EQ(view.projectionMatrix[10], -2.0f);
    EXPECT_FLOAT_EQ(view.projectionMatrix[12], -1.0f);
    EXPECT_FLOAT_EQ(view.projectionMatrix[13], 1.0f);
    EXPECT_FLOAT_EQ(view.projectionMatrix[15], 1.0f);
    EXPECT_EQ(view.viewEntitys, nullptr);

    ASSERT_EQ(list[2].surfaces.size(), 1u);
    EXPECT_EQ(list[2].surfaces[0].material, m);
    const std::vector<koDrawVert>& v = list[2].verts[0];
    ASSERT_EQ(v.size(), 4u);
    EXPECT_FLOAT_EQ(v[0].position.x, 0.0f);
    // The picture runs from x = -10 to 10, so clipping at 0 cuts off 10 of its 20 units, and the
    // left texture coordinate moves from 0 to 10 / 20 = 0.5.
    EXPECT_FLOAT_EQ(v[0].texCoord.x, 0.5f);
    EXPECT_FLOAT_EQ(v[2].position.x, 10.0f);
    EXPECT_FLOAT_EQ(v[2].position.y, 10.0f);
    EXPECT_FLOAT_EQ(v[2].texCoord.x, 1.0f);
    // Two triangles that share the diagonal from corner 0 to corner 2.
    EXPECT_EQ(list[2].indexes[0], (std::vector<int>{3, 0, 2, 2, 0, 1}));
}

TEST_F(RenderSystemTest, NothingHappensWhileGLIsDown) {
    glConfig.isInitialized = false;
    const int frame = tr.frameNumber;
    tr.BeginFrame(640, 480);
    tr.DrawStretchPic(0, 0, 10, 10, 0, 0, 1, 1, Material("textures/a"));
    tr.DrawSmallStringExt(0, 0, "abc", koVec4(1, 1, 1, 1), false, Material("textures/a"));
    tr.CropRenderSize(0, 0);  // would be an error while running
    tr.UnCrop();
    tr.CaptureRenderToImage("_scratch");
    tr.EndFrame(nullptr, nullptr);
    // An unchanged number shows that the frame was not even counted, in addition to nothing being
    // queued.
    EXPECT_EQ(tr.frameNumber, frame);
    EXPECT_TRUE(Lists().empty());
    EXPECT_TRUE(services.common.errors.empty());
}

TEST_F(RenderSystemTest, EmptyFrameHasNoDrawView) {
    tr.BeginFrame(640, 480);
    tr.EndFrame(nullptr, nullptr);
    ASSERT_EQ(Lists().size(), 1u);
    // The same list as for a frame with a picture, less the draw view: a 2D view is added only
    // when something was drawn.
    ASSERT_EQ(Lists()[0].size(), 3u);
    EXPECT_EQ(Lists()[0][2].id, CMD_SWAP_BUFFERS);
}

TEST_F(RenderSystemTest, SkippedBackEndStillEndsTheFrame) {
    cvarSystem->SetCVarBool("r_skipBackEnd", true);
    tr.BeginFrame(640, 480);
    tr.DrawStretchPic(0, 0, 10, 10, 0, 0, 1, 1, Material("textures/a"));
    tr.EndFrame(nullptr, nullptr);
    EXPECT_TRUE(Lists().empty());
    // the next frame starts from a fresh list
    cvarSystem->SetCVarBool("r_skipBackEnd", false);
    tr.BeginFrame(640, 480);
    tr.EndFrame(nullptr, nullptr);
    ASSERT_EQ(Lists().size(), 1u);
    // Four commands here would mean that the picture of the skipped frame had been carried over.
    EXPECT_EQ(Lists()[0].size(), 3u);
}

TEST_F(RenderSystemTest, CropSizes) {
    tr.BeginFrame(1920, 1080);
    tr.CropRenderSize(600, 400, true, true);
    // Powers of two are rounded down: 600 gives 512, and 400 gives 256 although 512 is nearer.
    EXPECT_EQ(tr.renderCrops[1].width, 512);
    EXPECT_EQ(tr.renderCrops[1].height, 256);
    tr.UnCrop();
    tr.CropRenderSize(4000, 3000, false, true);
    // A quarter of the request. Half of it, 2000 x 1500, would still exceed the 1920 x 1080 frame,
    // and both sides shrink together to keep the proportions.
    EXPECT_EQ(tr.renderCrops[1].width, 1000);
    EXPECT_EQ(tr.renderCrops[1].height, 750);
    tr.UnCrop();
    // without forcing, the request is measured in the current crop's pixels
    tr.CropRenderSize(320, 240);
    // 320 of 640 units is half of 1920, and 240 of 480 is half of 1080.
    EXPECT_EQ(tr.renderCrops[1].width, 960);
    EXPECT_EQ(tr.renderCrops[1].height, 540);
    EXPECT_EQ(tr.renderCrops[1].x, 0);
}

TEST_F(RenderSystemTest, CropStackErrorsLeaveItIntact) {
    tr.BeginFrame(1920, 1080);
    EXPECT_THROW(tr.UnCrop(), koException);
    EXPECT_EQ(services.common.errors.back(), "koRenderSystemLocal::UnCrop: currentRenderCrop < 1");
    EXPECT_THROW(tr.CropRenderSize(0, 10), koException);
    EXPECT_EQ(services.common.errors.back(), "CropRenderSize: bad sizes");
    // Crop 0 is the full frame, so seven pushes fill entries 1 to 7 and the next one must fail.
    // Had the rejected 0 x 10 request above taken an entry, the seventh push would already throw.
    for (int i = 0; i < 7; i++) {
        tr.CropRenderSize(64, 64, false, true);
    }
    EXPECT_THROW(tr.CropRenderSize(32, 32, false, true), koException);
    EXPECT_EQ(services.common.errors.back(),
              "koRenderSystemLocal::CropRenderSize: currentRenderCrop == MAX_RENDER_CROPS");
    EXPECT_EQ(tr.currentRenderCrop, 7);
    EXPECT_EQ(tr.renderCrops[7].width, 64);
    // the next frame starts at crop 0 whatever this one left
    tr.EndFrame(nullptr, nullptr);
    tr.BeginFrame(1920, 1080);
    EXPECT_EQ(tr.currentRenderCrop, 0);
    tr.EndFrame(nullptr, nullptr);
}

TEST_F(RenderSystemTest, ScreenFractionPushesACropEveryFrame) {
    cvarSystem->SetCVarInteger("r_screenFraction", 50);
    tr.BeginFrame(1920, 1080);
    // BeginFrame pushed this crop itself, at 50 percent of each side; the test requested none.
    EXPECT_EQ(tr.currentRenderCrop, 1);
    EXPECT_EQ(tr.renderCrops[1].width, 960);
    EXPECT_EQ(tr.renderCrops[1].height, 540);
    tr.EndFrame(nullptr, nullptr);
    cvarSystem->SetCVarInteger("r_screenFraction", 100);
}

TEST_F(RenderSystemTest, RenderViewToViewport) {
    tr.BeginFrame(1920, 1080);
    struct Case {
        int x, y, w, h;
        short x1, y1, x2, y2;
    };
    // The input is in 640 x 480 units with y counted from the top, the result in inclusive pixels
    // with y counted from the bottom. The upper left quarter therefore covers 540 to 1079 in y,
    // and the lower right quarter covers 0 to 539.
    const Case cases[] = {
        {0, 0, 640, 480, 0, 0, 1919, 1079},
        {0, 0, 320, 240, 0, 540, 959, 1079},
        {320, 240, 320, 240, 960, 0, 1919, 539},
    };
    for (const Case& c : cases) {
        renderView_s view = {};
        view.x = c.x;
        view.y = c.y;
        view.width = c.w;
        view.height = c.h;
        koScreenRect r;
        tr.RenderViewToViewport(&view, &r);
        EXPECT_EQ(r.x1, c.x1);
        EXPECT_EQ(r.y1, c.y1);
        EXPECT_EQ(r.x2, c.x2);
        EXPECT_EQ(r.y2, c.y2);
    }
    tr.EndFrame(nullptr, nullptr);
}

TEST_F(RenderSystemTest, CaptureRenderToImageQueuesACopyOfTheTopCrop) {
    tr.BeginFrame(1920, 1080);
    tr.CropRenderSize(256, 128, false, true);
    tr.CaptureRenderToImage("_scratch");
    tr.UnCrop();
    tr.EndFrame(nullptr, nullptr);
    ASSERT_EQ(Lists().size(), 1u);
    bool found = false;
    for (const koRecordedCommand& c : Lists()[0]) {
        found = found || c.id == CMD_COPY_RENDER;
    }
    EXPECT_TRUE(found);
}

// A wipe's capture queued outside a frame, and 2D drawing not yet emitted,
// name a material a level load purges: the next frame must not carry them.
TEST_F(RenderSystemTest, ALevelLoadDropsWhatWasQueuedBeforeIt) {
    koBindingSession sessionStandIn;
    // found inside a level load, so the next one purges it
    decls.BeginLevelLoad();
    const koMaterial* m = Material("textures/a");
    decls.EndLevelLoad();
    ASSERT_TRUE(m->IsValid());
    // the frame before sets the window's size, which the crops below map into
    tr.BeginFrame(640, 480);
    tr.EndFrame(nullptr, nullptr);
    // Drops the frame that only set the size, so the single list expected at the end is the one
    // from inside the load.
    Lists().clear();

    tr.CropRenderSize(640, 480, true, false);
    tr.DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, m);
    tr.CaptureRenderToImage("_scratch");
    tr.UnCrop();
    tr.DrawStretchPic(0, 0, 10, 10, 0, 0, 1, 1, m);

    decls.BeginLevelLoad();
    tr.BeginLevelLoad();
    EXPECT_FALSE(m->IsValid());
    // drawn while the load runs, as the loading screen is
    tr.CropRenderSize(320, 240, false, true);
    tr.UnCrop();
    tr.BeginFrame(640, 480);
    tr.EndFrame(nullptr, nullptr);
    tr.EndLevelLoad();
    decls.EndLevelLoad();

    ASSERT_EQ(Lists().size(), 1u);
    const std::vector<koRecordedCommand>& list = Lists()[0];
    // As many commands as in an empty frame, so neither a draw view nor the queued copy survived.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, CMD_NOP);
    EXPECT_EQ(list[1].id, CMD_SET_BUFFER);
    EXPECT_EQ(list[2].id, CMD_SWAP_BUFFERS);
}

// Before the first frame the window has no size yet, so a request maps to no
// pixels; rounding it to a power of two gives a one-pixel crop, not a shift
// by a negative count.
TEST_F(RenderSystemTest, APowerOfTwoCropBeforeTheFirstFrameIsOnePixel) {
    tr.CropRenderSize(640, 480, true, false);
    EXPECT_EQ(tr.renderCrops[tr.currentRenderCrop].width, 1);
    EXPECT_EQ(tr.renderCrops[tr.currentRenderCrop].height, 1);
    tr.UnCrop();
}

TEST_F(RenderSystemTest, PendingRenderTextureDeletes) {
    // no framebuffer behind it; the render system deletes it at the frame's end
    koRenderTexture* texture = new koRenderTexture(nullptr, nullptr);
    tr.BeginFrame(640, 480);
    tr.BindRenderTexture(texture, nullptr);
    EXPECT_EQ(tr.boundRenderTexture, texture);
    tr.DestroyRenderTexture(texture);
    tr.DestroyRenderTexture(texture);
    tr.DestroyRenderTexture(nullptr);
    // The repeated call and the null call add nothing. A second entry for the same texture would
    // delete it twice at the end of the frame.
    EXPECT_EQ(tr.pendingRenderTextureDeletes.Num(), 1);
    EXPECT_EQ(tr.boundRenderTexture, nullptr);
    // The deletion has to happen even when the back end is skipped, or textures would pile up for
    // as long as the setting is on.
    cvarSystem->SetCVarBool("r_skipBackEnd", true);
    tr.EndFrame(nullptr, nullptr);
    cvarSystem->SetCVarBool("r_skipBackEnd", false);
    EXPECT_EQ(tr.pendingRenderTextureDeletes.Num(), 0);
}

// Records the calls the text drawing makes through the interface.
class koTextRecorder : public koRenderSystemLocal {
public:
    std::vector<std::string> calls;
    void DrawSmallChar(int x, int, int ch, const koMaterial*) override {
        calls.push_back("char " + std::string(1, static_cast<char>(ch)) + " " + std::to_string(x));
    }
    void SetColor(const koVec4& c) override {
        // Blue is not recorded for this call, so the expected strings built below hold only red,
        // green and alpha.
        calls.push_back("color " + std::to_string(c.x) + " " + std::to_string(c.y) + " " +
                        std::to_string(c.w));
    }
    void SetColor4(float r, float g, float b, float a) override {
        calls.push_back("color4 " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) +
                        " " + std::to_string(a));
    }
};

TEST(RenderSystemText, SmallStringEscapes) {
    const koVec4 given(0.5f, 0.5f, 0.5f, 0.25f);
    const koVec4& one = koStr::ColorForIndex('1');
    // An escape changes the colour but keeps the alpha of the colour passed in, here 0.25.
    const std::string oneColor =
        "color " + std::to_string(one.x) + " " + std::to_string(one.y) + " " + std::to_string(0.25f);
    const std::string givenColor =
        "color " + std::to_string(0.5f) + " " + std::to_string(0.5f) + " " + std::to_string(0.25f);
    const std::string white = "color4 " + std::to_string(1.0f) + " " + std::to_string(1.0f) + " " +
                              std::to_string(1.0f) + " " + std::to_string(1.0f);
    {
        koTextRecorder r;
        r.DrawSmallStringExt(10, 0, "a^1b^", given, false, nullptr);
        // The escape ^1 takes no room: a is drawn at 10 and b one 8-unit step later at 18. The
        // last ^ has no character after it and is drawn as text. The colour is set back to white
        // at the end.
        EXPECT_EQ(r.calls, (std::vector<std::string>{givenColor, "char a 10", oneColor, "char b 18",
                                                     "char ^ 26", white}));
    }
    {
        koTextRecorder r;
        r.DrawSmallStringExt(10, 0, "a^1b^", given, true, nullptr);
        // With the flag set the escape is still swallowed, but it no longer changes the colour.
        EXPECT_EQ(r.calls,
                  (std::vector<std::string>{givenColor, "char a 10", "char b 18", "char ^ 26", white}));
    }
}

TEST(RenderSystemSettings, ColorMappings) {
    koTestServices services;
    koRealCVars cvars;
    cvars.Start(true);
    R_SetColorMappings();
    for (int i = 0; i < 256; i++) {
        // Multiplying by 257 spreads 0 to 255 over the full 16-bit range, since 255 * 257 = 65535.
        ASSERT_EQ(tr.gammaTable[i], i * 257) << i;
    }
    cvarSystem->SetCVarFloat("r_brightness", 2.0f);
    R_SetColorMappings();
    // Doubled, 127 becomes 254 and still fits; 128 would become 256 and is held at the maximum.
    EXPECT_EQ(tr.gammaTable[127], 254 * 257);
    EXPECT_EQ(tr.gammaTable[128], 65535);
    EXPECT_EQ(tr.gammaTable[255], 65535);
    cvarSystem->SetCVarFloat("r_brightness", 1.0f);
    cvarSystem->SetCVarFloat("r_gamma", 2.0f);
    R_SetColorMappings();
    EXPECT_EQ(tr.gammaTable[0], 0);
    EXPECT_EQ(tr.gammaTable[255], 65535);
    EXPECT_GT(tr.gammaTable[64], 64 * 257);  // gamma above 1 brightens the middle
    cvars.Stop();
}

TEST(RenderSystemSettings, DisplayCvarsAreCorrectedQuietly) {
    koTestServices services;
    koRealCVars cvars;
    cvars.Start(true);
    cvarSystem->SetCVarInteger("r_mode", 11);
    // Cleared after the set above, so IsModified below tells whether the correction itself marked
    // the setting as changed.
    r_mode.ClearModified();
    int w = 0;
    int h = 0;
    R_GetModeInfo(w, h, r_mode.GetInteger());
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(r_mode.GetInteger(), 0);
    EXPECT_FALSE(r_mode.IsModified());
    EXPECT_NE(
        services.common.printed.find("^3R_GetModeInfo: r_mode 11 out of range, using mode 0 (1280x720)\n"),
        std::string::npos);

    cvarSystem->SetCVarInteger("r_mode", -5);
    cvarSystem->SetCVarInteger("r_customWidth", 100);
    cvarSystem->SetCVarInteger("r_customHeight", 20000);
    r_customWidth.ClearModified();
    R_NormalizeDisplayCvars();
    EXPECT_EQ(r_mode.GetInteger(), -1);
    EXPECT_NE(services.common.printed.find("^3R_GetModeInfo: r_mode -5 is invalid, using custom mode (-1)\n"),
              std::string::npos);
    R_GetModeInfo(w, h, r_mode.GetInteger());
    // The custom width of 100 is raised to 320, and the height of 20000 is lowered to 16384.
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 16384);
    EXPECT_FALSE(r_customWidth.IsModified());
    cvars.Stop();
}

}  // namespace
