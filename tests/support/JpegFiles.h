#ifndef TW_TESTS_SUPPORT_JPEGFILES_H
#define TW_TESTS_SUPPORT_JPEGFILES_H

// Four-component JPEG files as print shops make them, written with the
// library the engine reads them with.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

// A width x height picture of cyan, magenta, yellow and black bytes that
// change across it, stored as CMYK or, with `ycck`, as YCCK.
inline std::string FourComponentJpeg(int width, int height, bool ycck) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, ycck ? JCS_YCCK : JCS_CMYK);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; x++) {
            row[x * 4 + 0] = static_cast<unsigned char>(x * 255 / width);
            row[x * 4 + 1] = static_cast<unsigned char>(cinfo.next_scanline * 255 / cinfo.image_height);
            row[x * 4 + 2] = 200;
            row[x * 4 + 3] = 40;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string s(reinterpret_cast<char*>(out), outSize);
    free(out);
    return s;
}

#endif
