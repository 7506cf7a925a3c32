// Pictures of what the renderer draws: screenshots of any size read back in
// tiles, blended jittered renders, environment cube faces and the ambient
// and specular maps computed from them.

#include "renderer/frontend/RenderSystem_shots.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/Console.h"
#include "framework/FileSystem.h"
#include "framework/Session.h"
#include "library/CmdArgs.h"
#include "library/Heap.h"
#include "library/Str.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/images/Image_files.h"

// Draws pictures that may be larger than the window and writes them as TGA files. The console
// commands check arguments and choose names, then R_TakeScreenshot lets R_ReadTiledPixels draw and
// collect the tiles, averages several renders if asked, and adds the header. R_EnvShot_f does this
// for the six faces of a cube; R_MakeAmbientMap_f loads faces of the same names and filters them
// through R_SampleCubeMap. The tile fields in tr, tr.takingScreenshot and two cvars are shared
// with the renderer, so they are set before the first frame and reset after the last.
extern koCVar r_jitter;
extern koCVar r_useScissor;

namespace {

// the face table of environment shots and ambient maps
const char* const cubeEndings[6] = {"_px.tga", "_nx.tga", "_py.tga", "_ny.tga", "_pz.tga", "_nz.tga"};
// Row 0 of a face is forward, row 1 left and row 2 up. The order matches cubeEndings, so one index
// picks both the file and its axes: face 2 is "_py", looks along +y and has -x on its left.
const float cubeAxisTable[6][3][3] = {
    {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{0, 1, 0}, {-1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {-1, 0, 0}, {0, 0, 1}},
    {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
};

void CubeFaceAxis(int face, koMat3& axis) {
    for (int r = 0; r < 3; r++) {
        axis[r].Set(cubeAxisTable[face][r][0], cubeAxisTable[face][r][1], cubeAxisTable[face][r][2]);
    }
}

// A reinterpret_cast moves no pointer, so this holds only while koRenderWorld sits at the very
// start of the object tr.primaryWorld points to.
koRenderWorld* PrimaryWorld() {
    return reinterpret_cast<koRenderWorld*>(tr.primaryWorld);
}

// The number last tried, not the next one: R_ScreenshotFilename adds one before it looks, so a run
// begins at 00001.
int screenshotCounter = 0;

// A picture is read back from the window's GL context; a program without one
// (the dedicated server) would write black, so it says so and writes nothing.
bool CanReadPictures() {
    if (glConfig.isInitialized) {
        return true;
    }
    common->Printf("Screenshots need the client: this program draws no picture\n");
    return false;
}

}  // namespace

// R_MakeAmbientMap_f fills these from the table before it samples. R_SampleCubeMap depends on that
// and must not run earlier.
koMat3 cubeAxis[6];

// Two dots refuse a name wherever they stand, so "a..b" fails as well as "../a". In a
// one-character name, name[1] is the terminating zero, so the last test stays inside the string.
bool R_SafeRelativeName(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\') {
        return false;
    }
    // no climbing out of the folder, no drive or stream names; a colon inside
    // a name, or a backslash the file system takes as a separator, is fine
    return std::strstr(name, "..") == nullptr && std::strstr(name, "::") == nullptr && name[1] != ':';
}

// Sizes are tested here before they are multiplied. At the limit, 16384 x 16384 x 3 is 805,306,368
// bytes, and the accumulator of R_TakeScreenshot at twice that, 1,610,612,736, still fits an int.
bool R_ValidShotSize(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= MAX_SHOT_SIZE && height <= MAX_SHOT_SIZE;
}

// One full frame is drawn per tile. A 1600 x 1200 picture in a 640 x 480 window takes three
// columns and three rows, so nine frames, the last column 320 pixels wide and the last row 240
// high.
void R_ReadTiledPixels(int width, int height, byte* buffer, renderView_s* ref) {
    // BeginFrame takes the tile target as the window size, so keep the real one
    const int vidWidth = glConfig.vidWidth;
    const int vidHeight = glConfig.vidHeight;
    // A step of zero would keep the loops below from advancing. The buffer is left as it came, so
    // the caller has to clear it.
    if (vidWidth < 1 || vidHeight < 1) {
        return;
    }
    // Three spare pixels a row are nine bytes, more than the three bytes of padding GL can add at
    // most.
    byte* temp = static_cast<byte*>(R_StaticAlloc((vidWidth + 3) * vidHeight * 3));

    tr.tileTargetSize[0] = width;
    tr.tileTargetSize[1] = height;
    tr.tileWindowSize[0] = vidWidth;
    tr.tileWindowSize[1] = vidHeight;
    r_useScissor.SetBool(false);

    for (int x0 = 0; x0 < width; x0 += vidWidth) {
        for (int y0 = 0; y0 < height; y0 += vidHeight) {
            // The negative offset slides the whole picture so that its point (x0, y0) lands on the
            // window's corner.
            tr.tileOffset[0] = -x0;
            tr.tileOffset[1] = -y0;
            if (ref) {
                tr.BeginFrame(vidWidth, vidHeight);
                if (tr.primaryWorld) {
                    PrimaryWorld()->RenderScene(ref);
                }
                tr.EndFrame(nullptr, nullptr);
            } else {
                session->UpdateScreen(true);
            }

            const int w = std::min(vidWidth, width - x0);
            const int h = std::min(vidHeight, height - y0);
            // Mends a fault: read from the front buffer, whose content GL
            // leaves undefined for a covered or composited window, shots came
            // out black. The frame just drawn is in the back buffer, which the
            // back end does not swap out while a screenshot is taken.
            glReadBuffer(r_frontBuffer.GetBool() ? GL_FRONT : GL_BACK);
            // This alignment and the pitch below have to agree, or each copied row would start a
            // little further off. For w = 5 the row is 15 bytes and the pitch (15 + 3) & ~3 = 16.
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, temp);
            // GL pads every row to four bytes
            const int pitch = (w * 3 + 3) & ~3;
            for (int row = 0; row < h; row++) {
                // The target is addressed by the full picture's width, not the tile's. With width
                // 1600, the first row of the tile at x0 = 640, y0 = 480 goes to byte (480 * 1600 +
                // 640) * 3 = 2,305,920.
                std::memcpy(buffer + (static_cast<int64_t>(y0 + row) * width + x0) * 3, temp + row * pitch,
                            w * 3);
            }
        }
    }

    r_useScissor.SetBool(true);
    tr.tileOffset[0] = tr.tileOffset[1] = 0;
    tr.tileTargetSize[0] = tr.tileTargetSize[1] = 0;
    tr.tileWindowSize[0] = tr.tileWindowSize[1] = 0;
    glConfig.vidWidth = vidWidth;
    glConfig.vidHeight = vidHeight;
    R_StaticFree(temp);
}

// All refusals come before tr.takingScreenshot is set, so a failed call cannot leave the flag on.
bool R_TakeScreenshot(int width, int height, const char* fileName, int blends, renderView_s* ref) {
    if (!CanReadPictures()) {
        return false;
    }
    if (!R_ValidShotSize(width, height)) {
        common->Printf("Screenshot size %i x %i is not within 1 to %i\n", width, height, MAX_SHOT_SIZE);
        return false;
    }
    if (!R_SafeRelativeName(fileName)) {
        common->Printf("Screenshot name '%s' is not a relative file name\n", fileName ? fileName : "");
        return false;
    }

    // Has to be on before the first tile is drawn: RenderScene reads it for each view, and the
    // read-back relies on the frame staying in the back buffer.
    tr.takingScreenshot = true;
    const int64_t pixelBytes = static_cast<int64_t>(width) * height * 3;
    byte* buffer = static_cast<byte*>(R_StaticAlloc(static_cast<int>(pixelBytes + 18)));
    // cleared whole: a window with no size reads nothing back
    std::memset(buffer, 0, pixelBytes + 18);
    // Header and pixels share one block, so the file goes out in a single write.
    byte* pixels = buffer + 18;

    if (blends < 2) {
        R_ReadTiledPixels(width, height, pixels, ref);
    } else {
        // 16 bits per byte hold up to 256 blends
        blends = std::min(blends, MAX_SHOT_BLENDS);
        uint16_t* accumulator = static_cast<uint16_t*>(R_StaticAlloc(static_cast<int>(pixelBytes * 2)));
        std::memset(accumulator, 0, pixelBytes * 2);
        r_jitter.SetBool(true);
        for (int i = 0; i < blends; i++) {
            R_ReadTiledPixels(width, height, pixels, ref);
            for (int64_t j = 0; j < pixelBytes; j++) {
                accumulator[j] += pixels[j];
            }
        }
        for (int64_t j = 0; j < pixelBytes; j++) {
            // Integer division drops the fraction: two renders of 255 and 254 sum to 509 and give
            // 254.
            pixels[j] = static_cast<byte>(accumulator[j] / blends);
        }
        R_StaticFree(accumulator);
        r_jitter.SetBool(false);
    }

    // Type 2 is uncompressed true colour. Sizes are stored low byte first, so 1920 becomes 128 and
    // 7. The descriptor byte stays zero, which in TGA means rows from the bottom up, the order GL
    // delivers.
    buffer[2] = 2;
    buffer[12] = width & 255;
    buffer[13] = width >> 8;
    buffer[14] = height & 255;
    buffer[15] = height >> 8;
    buffer[16] = 24;
    // TGA keeps blue first while GL was asked for red first, so the outer two bytes of each pixel
    // change places.
    for (int64_t j = 0; j < pixelBytes; j += 3) {
        const byte t = pixels[j];
        pixels[j] = pixels[j + 2];
        pixels[j + 2] = t;
    }

    // View notes are kept beside the game's working data; other pictures are
    // the user's own and go below the save path.
    const char* base = std::strstr(fileName, "viewnote") != nullptr ? "fs_cdpath" : "fs_savepath";
    fileSystem->WriteFile(fileName, buffer, static_cast<int>(pixelBytes + 18), base);
    R_StaticFree(buffer);
    tr.takingScreenshot = false;
    return true;
}

// The result is dropped here, so a caller of this form learns of a refusal only through the
// console message.
void koRenderSystemLocal::TakeScreenshot(int width, int height, const char* fileName, int blends,
                                         renderView_s* ref) {
    R_TakeScreenshot(width, height, fileName, blends, ref);
}

bool R_ScreenshotFilename(int& lastNumber, const char* base, koStr& fileName) {
    // The old value is put back at the single exit below, so the search must leave its loop by
    // break and not by return.
    const bool restrict = cvarSystem->GetCVarBool("fs_restrict");
    cvarSystem->SetCVarBool("fs_restrict", false);

    bool found = false;
    lastNumber++;
    if (lastNumber > MAX_SHOT_NUMBER) {
        // Held at the limit, the counter makes later calls fail in the same way instead of
        // climbing on.
        lastNumber = MAX_SHOT_NUMBER;
    } else {
        for (;;) {
            fileName = va("%s%05i.tga", base, lastNumber);
            // No buffer is passed, since only the returned length matters. A missing file counts
            // as free, and so does an empty one.
            if (fileSystem->ReadFile(fileName.c_str(), nullptr, nullptr) <= 0) {
                found = true;
                break;
            }
            if (lastNumber >= MAX_SHOT_NUMBER) {
                break;  // the last name is taken too: nothing is overwritten
            }
            lastNumber++;
        }
    }

    cvarSystem->SetCVarBool("fs_restrict", restrict);
    return found;
}

// Returned by reference, so code that numbers its own shots moves the same count as
// R_ScreenShot_f.
int& R_ScreenshotCounter() {
    return screenshotCounter;
}

void R_ScreenShot_f(const koCmdArgs& args) {
    if (!CanReadPictures()) {
        return;
    }
    koStr checkName;
    int width = glConfig.vidWidth;
    int height = glConfig.vidHeight;
    int blends = 1;
    bool named = false;

    switch (args.ArgCount()) {
        case 1:
            break;
        case 2:
            named = true;
            break;
        case 3:
            // Text that is no number becomes 0 here and is refused by the size check below. A
            // blend count out of range is pulled into 1 to 256 instead.
            width = std::atoi(args.GetArg(1));
            height = std::atoi(args.GetArg(2));
            break;
        case 4:
            width = std::atoi(args.GetArg(1));
            height = std::atoi(args.GetArg(2));
            blends = std::atoi(args.GetArg(3));
            blends = std::max(1, std::min(blends, MAX_SHOT_BLENDS));
            break;
        default:
            common->Printf(
                "usage: screenshot\n       screenshot <filename>\n       screenshot <width> <height>\n       "
                "screenshot <width> <height> <blends>\n");
            return;
    }

    if (!R_ValidShotSize(width, height)) {
        common->Printf("Screenshot size %i x %i is not within 1 to %i\n", width, height, MAX_SHOT_SIZE);
        return;
    }
    // The name is chosen after the size has passed, so a refused size uses up no number.
    if (named) {
        const char* given = args.GetArg(1);
        if (!R_SafeRelativeName(given)) {
            common->Printf("Screenshot name '%s' is not a relative file name\n", given);
            return;
        }
        checkName = given;
    } else if (!R_ScreenshotFilename(screenshotCounter, "screenshots/shot", checkName)) {
        common->Printf("No free screenshot name left\n");
        return;
    }

    // Closed before the frame is drawn, or the console would be in the picture.
    console->Close();
    if (R_TakeScreenshot(width, height, checkName.c_str(), blends, nullptr)) {
        common->Printf("Wrote %s\n", checkName.c_str());
    }
}

void R_EnvShot_f(const koCmdArgs& args) {
    if (args.ArgCount() < 2 || args.ArgCount() > 4) {
        common->Printf("USAGE: envshot <basename> [size] [blends]\n");
        return;
    }
    const char* baseName = args.GetArg(1);
    const int size = args.ArgCount() > 2 ? std::atoi(args.GetArg(2)) : 256;
    int blends = args.ArgCount() > 3 ? std::atoi(args.GetArg(3)) : 1;
    blends = std::max(1, std::min(blends, MAX_SHOT_BLENDS));

    if (!tr.primaryView) {
        common->Printf("No primary view.\n");
        return;
    }
    if (!R_ValidShotSize(size, size) || !R_SafeRelativeName(baseName)) {
        common->Printf("USAGE: envshot <basename> [size] [blends]\n");
        return;
    }

    if (!CanReadPictures()) {
        return;
    }

    // Copied by value, because RenderScene points tr.primaryView at a new view for each face drawn
    // below.
    const renderView_s primary = tr.primaryView->renderView;
    koStr fullname;
    for (int i = 0; i < 6; i++) {
        renderView_s ref = primary;
        // the whole virtual screen maps exactly onto the square picture
        ref.x = 0;
        ref.y = 0;
        ref.width = 640;
        ref.height = 480;
        // Six square views of 90 degrees meet at their edges and cover every direction once.
        ref.fovX = ref.fovY = 90.0f;
        CubeFaceAxis(i, ref.viewAxis);
        fullname = va("env/%s%s", baseName, cubeEndings[i]);
        R_TakeScreenshot(size, size, fullname.c_str(), blends, &ref);
    }
    common->Printf("Wrote %s, etc\n", fullname.c_str());
}

// Picks the face by the longest component, then divides by it to land on that face. On equal
// lengths the earlier face wins. The buffers hold four bytes a pixel, size x size, in the order of
// cubeEndings.
void R_SampleCubeMap(const koVec3& dir, int size, byte* buffers[6], byte result[4]) {
    const float adir[3] = {std::fabs(dir[0]), std::fabs(dir[1]), std::fabs(dir[2])};
    int axis;
    if (dir[0] >= adir[1] && dir[0] >= adir[2]) {
        axis = 0;
    } else if (-dir[0] >= adir[1] && -dir[0] >= adir[2]) {
        axis = 1;
    } else if (dir[1] >= adir[0] && dir[1] >= adir[2]) {
        axis = 2;
    } else if (-dir[1] >= adir[0] && -dir[1] >= adir[2]) {
        axis = 3;
    } else if (dir[2] >= adir[1] && dir[2] >= 0.0f) {
        // By now neither x nor y is the longest component, so only the sign of z is left to
        // decide.
        axis = 4;
    } else {
        axis = 5;
    }

    const float fx = dir * cubeAxis[axis][1];
    const float fy = dir * cubeAxis[axis][2];
    const float fz = dir * cubeAxis[axis][0];
    // a zero direction has no face: take the centre of the one chosen
    const float x = fz > 0.0f ? (1.0f - fx / fz) * size * 0.5f : size * 0.5f;
    const float y = fz > 0.0f ? (1.0f - fy / fz) * size * 0.5f : size * 0.5f;
    // A ratio of -1 gives x = size, one past the last column, so the result is held to size - 1.
    int col = x >= 0.0f ? static_cast<int>(std::min(x, static_cast<float>(size - 1))) : 0;
    int row = y >= 0.0f ? static_cast<int>(std::min(y, static_cast<float>(size - 1))) : 0;
    col = std::max(0, std::min(col, size - 1));
    row = std::max(0, std::min(row, size - 1));
    std::memcpy(result, buffers[axis] + (row * size + col) * 4, 4);
}

void R_MakeAmbientMap_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2 && args.ArgCount() != 3) {
        common->Printf("USAGE: ambientshot <basename> [size]\n");
        return;
    }
    const char* baseName = args.GetArg(1);
    const int outSize = args.ArgCount() > 2 ? std::atoi(args.GetArg(2)) : 32;
    if (!R_ValidShotSize(outSize, outSize) || !R_SafeRelativeName(baseName)) {
        common->Printf("USAGE: ambientshot <basename> [size]\n");
        return;
    }

    for (int i = 0; i < 6; i++) {
        CubeFaceAxis(i, cubeAxis[i]);
    }

    // Starts as nulls, so that the clean-up after a failed load can tell which faces were loaded.
    byte* buffers[6] = {};
    int size = 0;
    bool good = true;
    koStr fullname;
    for (int i = 0; i < 6 && good; i++) {
        fullname = va("env/%s%s", baseName, cubeEndings[i]);
        common->Printf("loading %s\n", fullname.c_str());
        session->UpdateScreen();
        int width = 0;
        int height = 0;
        R_LoadImage(fullname.c_str(), &buffers[i], &width, &height, nullptr, true);
        if (!buffers[i]) {
            common->Printf("failed.\n");
            good = false;
        } else if (width != height || (i > 0 && width != size)) {
            // every face is sampled as a square of one size
            common->Printf("%s is %i x %i, not a square of the other faces' size.\n", fullname.c_str(), width,
                           height);
            good = false;
        }
        // Face 0 sets the size the other five are compared with.
        size = width;
    }
    if (!good) {
        for (byte* b : buffers) {
            if (b) {
                Mem_Free(b);
            }
        }
        return;
    }

    byte* outBuffer = static_cast<byte*>(R_StaticAlloc(outSize * outSize * 4));
    for (int map = 0; map < 2; map++) {
        // The smallest cosine a sample may have with the pixel's direction: 0.25 is a cone of
        // about 75 degrees to each side, 0.95 one of about 18.
        const float limit = map == 0 ? 0.25f : 0.95f;
        for (int i = 0; i < 6; i++) {
            for (int x = 0; x < outSize; x++) {
                for (int y = 0; y < outSize; y++) {
                    // Spreads the pixels from edge to edge: at 32 pixels the step is 2/31, so x =
                    // 0 gives +1 and x = 31 gives -1. A single pixel looks straight ahead.
                    const float step = outSize > 1 ? 2.0f / static_cast<float>(outSize - 1) : 0.0f;
                    koVec3 dir = cubeAxis[i][0] + cubeAxis[i][1] * (1.0f - x * step) +
                                 cubeAxis[i][2] * (1.0f - y * step);
                    dir.Normalize();
                    int total[3] = {0, 0, 0};
                    for (int s = 0; s < 1000;) {
                        koVec3 test;
                        for (int k = 0; k < 3; k++) {
                            test[k] = static_cast<float>(std::rand() & 0x7fff) * 2.0f / 32767.0f - 1.0f;
                        }
                        // Points in the corners of the cube are thrown away; kept, they would
                        // favour the diagonal directions after normalizing.
                        if (test.Length() > 1.0f) {
                            continue;
                        }
                        test.Normalize();
                        // Only accepted samples count towards the 1000, so a narrow cone costs far
                        // more tries: about 76,000 a pixel at 0.95, against some 5,000 at 0.25.
                        if (test * dir > limit) {
                            byte result[4];
                            R_SampleCubeMap(test, size, buffers, result);
                            total[0] += result[0];
                            total[1] += result[1];
                            total[2] += result[2];
                            s++;
                        }
                    }
                    byte* out = outBuffer + (y * outSize + x) * 4;
                    out[0] = static_cast<byte>(total[0] / 1000);
                    out[1] = static_cast<byte>(total[1] / 1000);
                    out[2] = static_cast<byte>(total[2] / 1000);
                    out[3] = 255;
                }
            }
            fullname = map == 0 ? va("env/%s_amb%s", baseName, cubeEndings[i])
                                : va("env/%s_spec%s", baseName, cubeEndings[i]);
            common->Printf("writing %s\n", fullname.c_str());
            session->UpdateScreen();
            R_WriteTGA(fullname.c_str(), outBuffer, outSize, outSize, false, "fs_savepath");
        }
    }
    R_StaticFree(outBuffer);
    for (byte* b : buffers) {
        Mem_Free(b);
    }
}

void R_StencilShot() {
    const int width = glConfig.vidWidth;
    const int height = glConfig.vidHeight;
    if (!R_ValidShotSize(width, height)) {
        return;
    }
    const int pix = width * height;
    byte* buffer = static_cast<byte*>(R_StaticAlloc(pix * 3 + 18));
    std::memset(buffer, 0, 18);
    byte* stencil = static_cast<byte*>(R_StaticAlloc(pix));
    // The stencil block has one byte a pixel and no row padding. With alignment 4, a 1366 pixel
    // row would take 1368 bytes and overrun it.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int i = 0; i < pix; i++) {
        // The same value in all three channels gives grey, so no channel swap is needed.
        buffer[18 + i * 3] = buffer[18 + i * 3 + 1] = buffer[18 + i * 3 + 2] = stencil[i];
    }
    buffer[2] = 2;
    buffer[12] = width & 255;
    buffer[13] = width >> 8;
    buffer[14] = height & 255;
    buffer[15] = height >> 8;
    buffer[16] = 24;
    fileSystem->WriteFile("screenshots/stencilShot.tga", buffer, pix * 3 + 18, "fs_savepath");
    R_StaticFree(stencil);
    R_StaticFree(buffer);
}
