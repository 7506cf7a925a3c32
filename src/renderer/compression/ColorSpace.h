#ifndef TW_RENDERER_COMPRESSION_COLORSPACE_H
#define TW_RENDERER_COMPRESSION_COLORSPACE_H

#include "library/Lib.h"

// Whole-image conversions between RGBA pixels and other encodings, all in
// integer arithmetic (except the scaled CoCg decoder and the height maps).
// Arguments: destination, source, width, height. Except for
// ConvertMonochromeToRGB and ConvertStereographicHeightMapToNormalMap, the
// destination may be the source itself.
class koColorSpace {
public:
    static void ConvertRGBToYCoCg(byte* dst, const byte* src, int width, int height);
    static void ConvertYCoCgToRGB(byte* dst, const byte* src, int width, int height);

    // Chroma in bytes 0 and 1, luma in byte 3: the layout the YCoCg DXT5
    // encoders take. Alpha is dropped (byte 2 becomes 0).
    static void ConvertRGBToCoCg_Y(byte* dst, const byte* src, int width, int height);
    static void ConvertCoCg_YToRGB(byte* dst, const byte* src, int width, int height);
    static void ConvertCoCgSYToRGB(byte* dst, const byte* src, int width, int height);

    // 4:2:0 layouts (six bytes per 2 x 2 block); defined for even sizes, an
    // odd last row or column is left out.
    static void ConvertRGBToYCoCg420(byte* dst, const byte* src, int width, int height);
    static void ConvertYCoCg420ToRGB(byte* dst, const byte* src, int width, int height);

    static void ConvertRGBToYCbCr(byte* dst, const byte* src, int width, int height);
    static void ConvertYCbCrToRGB(byte* dst, const byte* src, int width, int height);
    static void ConvertRGBToCbCr_Y(byte* dst, const byte* src, int width, int height);
    static void ConvertCbCr_YToRGB(byte* dst, const byte* src, int width, int height);
    static void ConvertRGBToYCbCr420(byte* dst, const byte* src, int width, int height);
    static void ConvertYCbCr420ToRGB(byte* dst, const byte* src, int width, int height);

    static void ConvertRGBToMonochrome(byte* mono, const byte* rgba, int width, int height);
    static void ConvertMonochromeToRGB(byte* rgba, const byte* mono, int width, int height);

    // A normal map integrated into a one-byte height field; scale receives
    // the field's range, which the inverse needs to restore the slopes.
    static void ConvertNormalMapToStereographicHeightMap(byte* heightMap, const byte* normalMap, int width,
                                                         int height, float& scale);
    static void ConvertStereographicHeightMapToNormalMap(byte* normalMap, const byte* heightMap, int width,
                                                         int height, float scale);
};

#endif
