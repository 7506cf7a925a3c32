// The debug tools that count into the stencil buffer or work on the whole
// screen, the overdraw material swapped in before a view is drawn, and the
// order every debug tool runs in at the end of a 3D view.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "library/geometry/DrawVert.h"
#include "renderer/Cinematic.h"
#include "renderer/GLConfig.h"
#include "renderer/Image.h"
#include "renderer/Material.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/backend/DebugTools.h"
#include "renderer/gl/GLDispatch.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"

// Draws diagnostic pictures over a finished 3D view, each switched by a console variable or a test
// image being set. RB_RenderDebugTools is the entry point and fixes the order. The light and
// shadow counters add one to the stencil per drawn fragment, then R_ColorByStencilBuffer turns the
// counts into flat colours. The gamma, depth and intensity tools build or read back pixels in
// memory and draw them as a block. RB_ShowOverdraw works differently: it rewrites the view's
// surface lists, so it has to run before they are drawn. The tools share backEnd.space and
// backEnd.scissor, which have to match what GL currently holds.
extern koCVar r_showLightCount;
extern koCVar r_showShadowCount;
extern koCVar r_testGamma;
extern koCVar r_testGammaBias;
extern koCVar r_showDepth;
extern koCVar r_showIntensity;

namespace {

// What each stencil value is painted with; the counting tools use 0-5 and
// leave higher counts in the white they cleared to.
const float colors[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                            {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
constexpr int NUM_STENCIL_COLORS = 6;

const char* const OVERDRAW_MATERIAL = "textures/common/overdrawtest";

// Grey levels of the four columns of both gamma patterns: 64 * 1.5^column.
int GammaColumnLevel(int column) {
    // Columns 0 to 3 give 64, 96, 144 and 216. A column of 4 would give 324, which no longer fits
    // a byte.
    return static_cast<int>(64.0f * std::pow(1.5f, static_cast<float>(column)));
}

byte ClampByte(int value) {
    // Values outside 0-255 stick at the nearer end instead of wrapping, so 256 becomes 255 and -8
    // becomes 0.
    return static_cast<byte>(std::min(255, std::max(0, value)));
}

void SetPixel(byte* rgba, int x, int y, int channelMask, int value) {
    // Four bytes per pixel, rows stored one after another. Bits 0, 1 and 2 of channelMask select
    // red, green and blue; channels not selected and the alpha byte keep what they had. x and y
    // are not range checked.
    byte* p = rgba + (static_cast<size_t>(y) * GAMMA_TEST_IMAGE_SIZE + x) * 4;
    for (int c = 0; c < 3; c++) {
        if (channelMask & (1 << c)) {
            p[c] = ClampByte(value);
        }
    }
}

// The whole window, or nothing when it has no pixels.
bool WindowSize(int& width, int& height) {
    // Both outputs are written even when the result is false, so callers test the result before
    // sizing a buffer from them.
    width = glConfig.vidWidth;
    height = glConfig.vidHeight;
    return width > 0 && height > 0;
}

// Draws pixels from the lower left of the view at `x`, `y` of a 0-1 square,
// without texture or depth test.
void DrawPixelsAt(float x, float y, int width, int height, const void* pixels) {
    // The modelview matrix has to be the current one on entry, since this identity is loaded
    // before the switch to projection. RasterPos2f is transformed by both matrices, so a leftover
    // surface matrix would move the picture.
    gld.LoadIdentity();
    backEnd.space = nullptr;  // the next surface set-up loads its own matrix
    gld.MatrixMode(GL_PROJECTION);
    GL_State(STATE_DEPTH_ALWAYS);
    gld.Color3f(1.0f, 1.0f, 1.0f);
    gld.PushMatrix();
    gld.LoadIdentity();
    globalImages->BindNull();
    gld.Ortho(0, 1, 0, 1, -1, 1);
    // The raster position is stored in window terms when it is set, so the pixels stay in place
    // whatever happens to the projection afterwards. The block is drawn one image pixel per window
    // pixel, with its first row at the bottom.
    gld.RasterPos2f(x, y);
    gld.DrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // Brings back the view's own projection and leaves modelview current, which the surface set-up
    // functions rely on when they load a matrix.
    gld.PopMatrix();
    gld.MatrixMode(GL_MODELVIEW);
}

// Points the vertex array at a surface's cached vertices; false when it has none.
bool PointAtCache(vertCache_s* block, int components, int stride) {
    // Without this test the previous surface's vertex pointer would stay in force and be read with
    // the new surface's indexes.
    if (block == nullptr) {
        return false;
    }
    gld.VertexPointer(components, GL_FLOAT, stride, vertexCache.Position(block));
    return true;
}

void BindDefaultImage() {
    if (globalImages->defaultImage != nullptr) {
        globalImages->defaultImage->Bind();
    }
}

// The overdraw material in place of a surface's own, with registers of the
// new material's size: the old registers may be fewer than it reads.
void Retexture(drawSurf_s* surf, const koMaterial* material, const viewDef_s* view) {
    surf->material = material;
    // A material whose registers are constant can share one array among its surfaces, which saves
    // an evaluation and an allocation for each.
    const float* constant = material->ConstantRegisters();
    if (constant != nullptr) {
        surf->shaderRegisters = constant;
        return;
    }
    // The replacement array comes from frame memory, so nothing here frees it. The size is kept to
    // at least one float, so a material with no registers still gets a valid pointer.
    const int numRegisters = material->GetNumRegisters();
    float* regs =
        static_cast<float*>(R_ClearedFrameAlloc(std::max(1, numRegisters) * static_cast<int>(sizeof(float))));
    static const float noParms[MAX_ENTITY_SHADER_PARMS] = {};
    // Surfaces without a space or an entity definition are evaluated with every entity parameter
    // at zero.
    const float* parms = surf->space != nullptr && surf->space->entityDef != nullptr
                             ? surf->space->entityDef->parms.shaderParms
                             : noParms;
    const materialViewParms_t viewParms = R_ViewParms(view);
    material->EvaluateRegisters(regs, parms, &viewParms, nullptr);
    surf->shaderRegisters = regs;
}

}  // namespace

// ---------------------------------------------------------------------------
// Plain pieces of the whole-screen tools

void R_MakeGammaBiasImage(byte* rgba) {
    const int size = GAMMA_TEST_IMAGE_SIZE;
    // SetPixel leaves alpha alone, so it stays at the zero written here. The eight bands of 64
    // rows need GAMMA_TEST_IMAGE_SIZE to be at least 512, or the loops would write past the
    // buffer.
    memset(rgba, 0, static_cast<size_t>(size) * size * 4);
    for (int band = 0; band < 8; band++) {
        // Bands run from -40 to +30 in steps of 10, starting at the bottom when drawn. The darkest
        // cell is 64 - 40 = 24 and the brightest 216 + 30 = 246, so no cell is clamped.
        const int bias = -40 + 10 * band;
        for (int y = band * 64; y < band * 64 + 64; y++) {
            for (int x = 0; x < size; x++) {
                SetPixel(rgba, x, y, 7, GammaColumnLevel(x / 128) + bias);
            }
        }
    }
}

void R_MakeGammaTestImage(byte* rgba) {
    const int size = GAMMA_TEST_IMAGE_SIZE;
    memset(rgba, 0, static_cast<size_t>(size) * size * 4);
    // The bottom band holds the plain grey columns 64, 96, 144 and 216 as a reference; the bands
    // above it start at 1 because their number doubles as a channel mask.
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < size; x++) {
            SetPixel(rgba, x, y, 7, GammaColumnLevel(x / 128));
        }
    }
    for (int band = 1; band < 8; band++) {
        for (int y = band * 64; y < band * 64 + 64; y++) {
            const int row = y - band * 64;
            for (int x = 0; x < size; x++) {
                const int column = x / 128;
                // The solid levels are 32, 96, 160 and 224. In column 1 the lower 32 rows are a
                // flat 96 and the upper 32 alternate between 127 and 64; in column 3 the pair is
                // 255 and 192, so the range just fits a byte.
                const int base = 32 + 64 * column;
                int value = base;
                if (row >= 32) {
                    // a one-pixel checkerboard that averages to the solid level below it
                    value = ((row - 32) & 1) == ((x - column * 128) & 1) ? base + 31 : base - 32;
                }
                // The band number is the channel mask: 1 is red, 2 green, 3 yellow, 4 blue, 5
                // magenta, 6 cyan and 7 grey.
                SetPixel(rgba, x, y, band, value);
            }
        }
    }
}

void R_IntensityColor(byte rgba[4]) {
    // The strongest channel is taken before any byte is overwritten, as the result goes back into
    // the same pixel. The ramp runs from red through green to blue: 0 gives (255, 0, 0), 64 gives
    // (128, 128, 0), 128 gives (0, 254, 0) and 255 gives (0, 0, 254). Alpha is left as it was.
    const int i = std::max(rgba[0], std::max(rgba[1], rgba[2]));
    if (i < 128) {
        // Mends a fault: 2 x 128 does not fit a byte, so black wrapped round
        // to black instead of full red.
        rgba[0] = ClampByte(2 * (128 - i));
        rgba[1] = ClampByte(2 * i);
        rgba[2] = 0;
    } else {
        rgba[0] = 0;
        rgba[1] = ClampByte(2 * (255 - i));
        rgba[2] = ClampByte(2 * (i - 128));
    }
}

float R_StencilOverdraw(const byte* stencil, int count) {
    // An empty buffer yields zero rather than a division by zero.
    if (count <= 0) {
        return 0.0f;
    }
    // The mean is taken over every value, including pixels that were never touched: 0, 1, 2 and 3
    // give 1.5. The wide sum cannot overflow for an int count of bytes.
    long long sum = 0;
    for (int i = 0; i < count; i++) {
        sum += stencil[i];
    }
    return static_cast<float>(static_cast<double>(sum) / count);
}

bool R_TestImageHalfSizes(int imageWidth, int imageHeight, int windowWidth, int windowHeight,
                          float* halfWidth, float* halfHeight) {
    // The longer side becomes half the view's height, and the width is then scaled by window
    // height over width so pixels keep their proportions. A 512x256 image in a 1024x768 window
    // gives halves of 0.1875 and 0.125, which is 384 by 192 pixels. On false the outputs are not
    // written.
    const int largest = std::max(imageWidth, imageHeight);
    if (largest <= 0 || imageWidth < 0 || imageHeight < 0 || windowWidth <= 0 || windowHeight <= 0) {
        return false;
    }
    *halfWidth = 0.25f * imageWidth / largest * windowHeight / windowWidth;
    *halfHeight = 0.25f * imageHeight / largest;
    return true;
}

// ---------------------------------------------------------------------------
// Stencil counts

void RB_PolygonClear() {
    // The matrix and attribute stacks undo everything changed here, so callers keep their own
    // state. Blending, colour and the stencil test are deliberately not touched: they decide what
    // the polygon paints and where.
    gld.PushMatrix();
    gld.PushAttrib(GL_ALL_ATTRIB_BITS);
    gld.LoadIdentity();
    gld.Disable(GL_TEXTURE_2D);
    gld.Disable(GL_DEPTH_TEST);
    gld.Disable(GL_CULL_FACE);
    gld.Disable(GL_SCISSOR_TEST);
    // far outside any view's frustum sides, in front of its near plane
    static const float corners[4][3] = {{-20, -20, -10}, {20, -20, -10}, {20, 20, -10}, {-20, 20, -10}};
    gld.Begin(GL_POLYGON);
    for (const float* corner : corners) {
        gld.Vertex3fv(corner);
    }
    gld.End();
    gld.PopAttrib();
    gld.PopMatrix();
}

void R_ColorByStencilBuffer() {
    // The clear must reach the whole window, hence no scissor. It also wipes whatever colour the
    // counting passes left behind.
    gld.ClearColor(1, 1, 1, 1);
    gld.Disable(GL_SCISSOR_TEST);
    gld.Clear(GL_COLOR_BUFFER_BIT);
    // The painting passes must not change the counts they are testing, or a pixel could match a
    // second colour later in the loop.
    gld.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    for (int i = 0; i < NUM_STENCIL_COLORS; i++) {
        gld.Color3f(colors[i][0], colors[i][1], colors[i][2]);
        // Each pass paints just the pixels whose count equals i: untouched ones black, then 1 red,
        // 2 green, 3 blue, 4 cyan and 5 magenta.
        gld.StencilFunc(GL_EQUAL, i, 255);
        RB_PolygonClear();
    }
    // The stencil test itself is still enabled here, so it is set to pass everywhere for whatever
    // is drawn next.
    gld.StencilFunc(GL_ALWAYS, 0, 255);
}

// The window's stencil values; empty for a window without pixels.
static std::vector<byte> ReadStencil() {
    int width, height;
    if (!WindowSize(width, height)) {
        return {};
    }
    // One byte per pixel with no gaps. At a width of 1366, rows padded to 1368 would run past the
    // end of this buffer.
    std::vector<byte> stencil(static_cast<size_t>(width) * height);
    // rows of single bytes: no padding to four
    gld.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gld.ReadPixels(0, 0, width, height, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
    // Four is GL's default alignment, which the other read-backs work with.
    gld.PixelStorei(GL_PACK_ALIGNMENT, 4);
    return stencil;
}

void RB_CountStencilBuffer() {
    const std::vector<byte> stencil = ReadStencil();
    if (stencil.empty()) {
        return;
    }
    common->Printf("overdraw: %5.1f\n", R_StencilOverdraw(stencil.data(), static_cast<int>(stencil.size())));
}

void RB_ScanStencilBuffer() {
    // For a window without pixels this is empty, and the header is printed with no values under
    // it.
    const std::vector<byte> stencil = ReadStencil();
    int counts[256] = {};
    for (const byte value : stencil) {
        counts[value]++;
    }
    common->Printf("stencil values:\n");
    for (int i = 0; i < 256; i++) {
        if (counts[i]) {
            common->Printf("%i: %i\n", i, counts[i]);
        }
    }
}

void RB_ShowDestinationAlpha() {
    // The source is scaled by the alpha already in the frame buffer and the old colour is dropped,
    // so drawing white turns an alpha of 0.5 into a mid grey.
    GL_State(STATE_SRC_DST_ALPHA | STATE_DST_ZERO | STATE_NO_DEPTH_WRITE | STATE_DEPTH_ALWAYS);
    gld.Color3f(1, 1, 1);
    RB_PolygonClear();
}

void RB_ShowLightCount() {
    const int mode = r_showLightCount.GetInteger();
    const viewDef_s* view = backEnd.viewDef;
    if (mode == 0 || view == nullptr) {
        return;
    }
    // Depth equal lets a fragment pass just where its surface is the one already in the depth
    // buffer, which is how visible and hidden surfaces are told apart below.
    GL_State(STATE_DEPTH_EQUAL);
    RB_SimpleWorldSetup();
    gld.ClearStencil(0);
    gld.Clear(GL_STENCIL_BUFFER_BIT);
    gld.Enable(GL_STENCIL_TEST);
    // 2 also counts the surfaces hidden behind others
    gld.StencilOp(GL_KEEP, mode >= 2 ? GL_INCR : GL_KEEP, GL_INCR);
    // The stencil test passes everywhere, so the depth result alone decides whether a count goes
    // up. GL_INCR stops at the largest stencil value instead of wrapping to zero.
    gld.StencilFunc(GL_ALWAYS, 1, 255);
    BindDefaultImage();
    // positions only: a stale texture-coordinate pointer must not be read
    gld.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    for (const viewLight_s* vLight = view->viewLights; vLight != nullptr; vLight = vLight->next) {
        for (const drawSurf_s* chain : {vLight->globalInteractions, vLight->localInteractions}) {
            for (const drawSurf_s* surf = chain; surf != nullptr; surf = surf->nextOnLight) {
                if (surf->geo == nullptr) {
                    continue;
                }
                // Interaction surfaces come from different entities, so the matrix is checked for
                // each one; it is reloaded when the space changes.
                RB_SimpleSurfaceSetup(surf);
                if (PointAtCache(surf->geo->vertexBlock, 3, sizeof(koDrawVert))) {
                    RB_DrawElementsWithCounters(surf->geo);
                }
            }
        }
    }
    gld.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    R_ColorByStencilBuffer();
    if (mode >= 3) {
        RB_CountStencilBuffer();
    }
}

void RB_ShowShadowCount() {
    const int mode = r_showShadowCount.GetInteger();
    const viewDef_s* view = backEnd.viewDef;
    if (mode == 0 || view == nullptr) {
        return;
    }
    // With depth ignored, each shadow volume face over a pixel is counted, whether or not the
    // scene hides it.
    GL_State(STATE_DEPTH_ALWAYS);
    gld.ClearStencil(0);
    gld.Clear(GL_STENCIL_BUFFER_BIT);
    gld.Enable(GL_STENCIL_TEST);
    gld.StencilOp(GL_KEEP, GL_INCR, GL_INCR);
    gld.StencilFunc(GL_ALWAYS, 1, 255);
    BindDefaultImage();
    // Both the near and far sides of a volume are to be counted, so culling is off until the end
    // of the function.
    GL_Cull(CULL_TWO_SIDED);
    gld.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    for (const viewLight_s* vLight = view->viewLights; vLight != nullptr; vLight = vLight->next) {
        for (const drawSurf_s* chain : {vLight->globalShadows, vLight->localShadows}) {
            for (const drawSurf_s* surf = chain; surf != nullptr; surf = surf->nextOnLight) {
                const srfTriangles_s* tri = surf->geo;
                if (tri == nullptr || tri->shadowBlock == nullptr) {
                    continue;
                }
                // turbo volumes never leave their caps out
                const bool turbo = tri->numIndexes == tri->indexCountNoCaps;
                // Mode 3 keeps the turbo volumes and mode 4 keeps the others; the remaining modes
                // count both kinds.
                if ((mode == 3 && !turbo) || (mode == 4 && turbo)) {
                    continue;
                }
                RB_SimpleSurfaceSetup(surf);
                // Shadow vertices have four components and a stride of their own, unlike the three
                // read from a koDrawVert. The result can be ignored because a null shadowBlock was
                // skipped above.
                PointAtCache(tri->shadowBlock, 4, sizeof(shadowCache_s));
                RB_DrawShadowElementsWithCounters(tri, tri->numIndexes);
            }
        }
    }
    gld.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    R_ColorByStencilBuffer();
    if (mode == 2) {
        // The labels have no line break, because RB_CountStencilBuffer prints the average behind
        // them and ends the line.
        common->Printf("all shadows ");
    } else if (mode == 3) {
        common->Printf("turboShadows ");
    } else if (mode == 4) {
        common->Printf("static shadows ");
    }
    if (mode >= 2) {
        RB_CountStencilBuffer();
    }
    GL_Cull(CULL_FRONT_SIDED);
}

// ---------------------------------------------------------------------------
// Whole-screen tools

void RB_TestGammaBias() {
    if (r_testGammaBias.GetInteger() <= 0) {
        return;
    }
    std::vector<byte> image(static_cast<size_t>(GAMMA_TEST_IMAGE_SIZE) * GAMMA_TEST_IMAGE_SIZE * 4);
    R_MakeGammaBiasImage(image.data());
    DrawPixelsAt(0.01f, 0.01f, GAMMA_TEST_IMAGE_SIZE, GAMMA_TEST_IMAGE_SIZE, image.data());
}

void RB_TestGamma() {
    if (r_testGamma.GetInteger() <= 0) {
        return;
    }
    std::vector<byte> image(static_cast<size_t>(GAMMA_TEST_IMAGE_SIZE) * GAMMA_TEST_IMAGE_SIZE * 4);
    R_MakeGammaTestImage(image.data());
    DrawPixelsAt(0.01f, 0.01f, GAMMA_TEST_IMAGE_SIZE, GAMMA_TEST_IMAGE_SIZE, image.data());
}

void RB_TestImage() {
    koImage* image = tr.testImage;
    if (image == nullptr || backEnd.viewDef == nullptr) {
        return;
    }
    float w, h;
    if (tr.testVideo != nullptr) {
        const float seconds = backEnd.viewDef->floatTime - tr.videoTestStart;
        const cinematicFrame_t frame = tr.testVideo->ImageForTime(static_cast<int>(1000 * seconds));
        // With no frame to show, the test image is dropped, so this tool does nothing in later
        // frames until one is set again.
        if (frame.pixels == nullptr) {
            tr.testImage = nullptr;
            return;
        }
        image->UploadScratch(frame.pixels, frame.width, frame.height);
        // Video frames fill half the view's width and height whatever their own proportions.
        w = h = 0.25f;
    } else {
        image->Bind();  // loads it, so its size is known
        if (!R_TestImageHalfSizes(image->GetUploadWidth(), image->GetUploadHeight(), glConfig.vidWidth,
                                  glConfig.vidHeight, &w, &h)) {
            return;
        }
    }

    gld.LoadIdentity();
    // The modelview matrix no longer belongs to any space, so the next RB_SimpleSurfaceSetup has
    // to load one.
    backEnd.space = nullptr;
    gld.MatrixMode(GL_PROJECTION);
    GL_State(STATE_DEPTH_ALWAYS | STATE_SRC_SRC_ALPHA | STATE_DST_ONE_MINUS_SRC_ALPHA);
    // Mends a fault: a mirror view swaps the culled side and the quad was
    // culled away.
    GL_Cull(CULL_TWO_SIDED);
    gld.Color3f(1, 1, 1);
    gld.PushMatrix();
    gld.LoadIdentity();
    gld.Ortho(0, 1, 0, 1, -1, 1);
    image->Bind();
    // centred at the bottom of the view
    gld.Begin(GL_QUADS);
    // The texture's t runs downwards here, which puts the first row of the image at the top of the
    // quad.
    gld.TexCoord2f(0, 1);
    gld.Vertex2f(0.5f - w, 0);
    gld.TexCoord2f(0, 0);
    gld.Vertex2f(0.5f - w, h * 2);
    gld.TexCoord2f(1, 0);
    gld.Vertex2f(0.5f + w, h * 2);
    gld.TexCoord2f(1, 1);
    gld.Vertex2f(0.5f + w, 0);
    gld.End();
    gld.PopMatrix();
    gld.MatrixMode(GL_MODELVIEW);
    GL_Cull(CULL_FRONT_SIDED);
}

void RB_ShowDepthBuffer() {
    int width, height;
    if (!r_showDepth.GetBool() || !WindowSize(width, height)) {
        return;
    }
    gld.MatrixMode(GL_PROJECTION);
    gld.PushMatrix();
    gld.LoadIdentity();
    gld.Ortho(0, 1, 0, 1, -1, 1);
    gld.RasterPos2f(0, 0);
    gld.PopMatrix();
    gld.MatrixMode(GL_MODELVIEW);
    gld.PushMatrix();
    gld.LoadIdentity();
    GL_State(STATE_DEPTH_ALWAYS);
    gld.Color3f(1, 1, 1);
    globalImages->BindNull();

    // each depth float shows as the four bytes it is made of
    std::vector<float> depth(static_cast<size_t>(width) * height);
    // A float and an RGBA pixel are both four bytes, so one buffer of width x height floats serves
    // the read and the draw without conversion.
    gld.ReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    gld.DrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, depth.data());
    gld.PopMatrix();
}

void RB_ShowIntensity() {
    int width, height;
    if (!r_showIntensity.GetBool() || !WindowSize(width, height)) {
        return;
    }
    std::vector<byte> pixels(static_cast<size_t>(width) * height * 4);
    // RGBA rows are a multiple of four bytes at any width, so the default alignment adds no
    // padding and the loop can step through the buffer without regard to rows.
    gld.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (size_t i = 0; i < pixels.size(); i += 4) {
        R_IntensityColor(&pixels[i]);
    }
    DrawPixelsAt(0, 0, width, height, pixels.data());
}

// ---------------------------------------------------------------------------
// The overdraw material and the dispatcher

void RB_ShowOverdraw() {
    const int mode = r_showOverDraw.GetInteger();
    viewDef_s* view = const_cast<viewDef_s*>(backEnd.viewDef);  // its lists live in frame memory
    if (mode == 0 || view == nullptr) {
        return;
    }
    // If no material comes back, the view is left exactly as it was and draws normally.
    const koMaterial* material = declManager->FindMaterial(OVERDRAW_MATERIAL, false);
    if (material == nullptr) {
        return;
    }
    // The chains are counted first because the list is allocated at its final size. This walk and
    // the one that fills the list must visit the same surfaces.
    int interactions = 0;
    for (const viewLight_s* vLight = view->viewLights; vLight != nullptr; vLight = vLight->next) {
        for (const drawSurf_s* chain : {vLight->localInteractions, vLight->globalInteractions}) {
            for (const drawSurf_s* surf = chain; surf != nullptr; surf = surf->nextOnLight) {
                interactions++;
            }
        }
    }
    const int count = view->numDrawSurfs;
    const int total = count + interactions;
    drawSurf_s** list =
        static_cast<drawSurf_s**>(R_FrameAlloc(std::max(1, total) * static_cast<int>(sizeof(drawSurf_s*))));
    int n = 0;
    // The view's own surfaces take the first count entries and the interactions follow; the mode
    // selection below depends on that split. Surfaces without a material are listed but not
    // retextured.
    for (int i = 0; i < count; i++) {
        drawSurf_s* surf = view->drawSurfs[i];
        if (surf->material != nullptr) {
            Retexture(surf, material, view);
        }
        list[n++] = surf;
    }
    for (viewLight_s* vLight = view->viewLights; vLight != nullptr; vLight = vLight->next) {
        for (drawSurf_s* chain : {vLight->localInteractions, vLight->globalInteractions}) {
            for (drawSurf_s* surf = chain; surf != nullptr; surf = surf->nextOnLight) {
                Retexture(surf, material, view);
                list[n++] = surf;
            }
        }
        // no light is drawn over the counted surfaces
        vLight->localInteractions = nullptr;
        vLight->globalInteractions = nullptr;
    }

    // With 3 surfaces and 2 interactions, mode 1 shows entries 0-2, mode 2 starts at entry 3 and
    // shows 2, and other modes show all 5.
    if (mode == 1) {
        view->drawSurfs = list;
        view->numDrawSurfs = count;
    } else if (mode == 2) {
        view->drawSurfs = list + count;
        view->numDrawSurfs = interactions;
    } else {
        view->drawSurfs = list;
        view->numDrawSurfs = total;
    }
    // anything added later grows a new array rather than running off this one
    view->maxDrawSurfs = view->numDrawSurfs;
}

void RB_RenderDebugTools(drawSurf_s** drawSurfs, int numDrawSurfs) {
    const viewDef_s* view = backEnd.viewDef;
    // 2D views get none, not even the debug queues
    if (view == nullptr || view->viewEntitys == nullptr) {
        return;
    }
    RB_LogComment("---------- RB_RenderDebugTools ----------\n");
    GL_State(STATE_DEPTH_ALWAYS);
    // The stored scissor and GL's are set together, because RB_SimpleSurfaceSetup skips the GL
    // call when a surface's rectangle equals the stored one. The far edges are inclusive, hence
    // the + 1: 0 to 639 is 640 pixels wide.
    backEnd.scissor = view->scissor;
    gld.Scissor(view->viewport.x1 + view->scissor.x1, view->viewport.y1 + view->scissor.y1,
                view->scissor.x2 + 1 - view->scissor.x1, view->scissor.y2 + 1 - view->scissor.y1);

    // The two counters come first because they clear the colour buffer and repaint the window,
    // which would erase the output of tools drawn before them.
    RB_ShowLightCount();
    RB_ShowShadowCount();
    RB_ShowTexturePolarity(drawSurfs, numDrawSurfs);
    RB_ShowTangentSpace(drawSurfs, numDrawSurfs);
    RB_ShowVertexColor(drawSurfs, numDrawSurfs);
    RB_ShowTris(drawSurfs, numDrawSurfs);
    RB_ShowUnsmoothedTangents(drawSurfs, numDrawSurfs);
    RB_ShowSurfaceInfo(drawSurfs, numDrawSurfs);
    RB_ShowEdges(drawSurfs, numDrawSurfs);
    RB_ShowNormals(drawSurfs, numDrawSurfs);
    RB_ShowViewEntitys(view->viewEntitys);
    RB_ShowLights();
    RB_ShowTextureVectors(drawSurfs, numDrawSurfs);
    RB_ShowDominantTris(drawSurfs, numDrawSurfs);
    RB_TestGamma();
    RB_TestGammaBias();
    RB_TestImage();
    RB_ShowPortals();
    RB_ShowSilhouette();
    // Depth and intensity replace the picture built so far, and intensity recolours whatever the
    // earlier tools drew. The debug lines, text, polygons and trace come afterwards, so they keep
    // their own colours on top.
    RB_ShowDepthBuffer();
    RB_ShowIntensity();
    RB_ShowDebugLines();
    RB_ShowDebugText();
    RB_ShowDebugPolygons();
    RB_ShowTrace(drawSurfs, numDrawSurfs);
}
