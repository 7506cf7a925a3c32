#ifndef TW_RENDERER_RENDERSYSTEM_SHOTS_H
#define TW_RENDERER_RENDERSYSTEM_SHOTS_H

// Screenshots, environment cube faces and ambient maps.

#include <cstdint>

#include "library/Lib.h"
#include "library/math/Matrix.h"
#include "library/math/Vector.h"

class koCmdArgs;
class koStr;
struct renderView_s;

// Pictures are 1 to this many pixels on a side; the TGA header holds 16 bits.
constexpr int MAX_SHOT_SIZE = 16384;
// A 16-bit accumulator per byte holds this many blends.
constexpr int MAX_SHOT_BLENDS = 256;
constexpr int MAX_SHOT_NUMBER = 99999;

// The face axes (forward, left, up) the cube sampling reads.
extern koMat3 cubeAxis[6];

bool R_SafeRelativeName(const char* name);
bool R_ValidShotSize(int64_t width, int64_t height);

// Renders and reads back a width x height picture as RGB rows from the
// bottom up, in window-sized tiles; without a view the session redraws.
void R_ReadTiledPixels(int width, int height, byte* buffer, renderView_s* ref);
// Renders and writes a 24-bit TGA below the save path; false, with a
// message, for a bad size or name.
bool R_TakeScreenshot(int width, int height, const char* fileName, int blends, renderView_s* ref);
// The next free "<base>NNNNN.tga" after lastNumber; false when none is left.
bool R_ScreenshotFilename(int& lastNumber, const char* base, koStr& fileName);
// The run's screenshot counter.
int& R_ScreenshotCounter();
void R_SampleCubeMap(const koVec3& dir, int size, byte* buffers[6], byte result[4]);
void R_StencilShot();

void R_ScreenShot_f(const koCmdArgs& args);
void R_EnvShot_f(const koCmdArgs& args);
void R_MakeAmbientMap_f(const koCmdArgs& args);

#endif
