#ifndef TW_TESTS_SUPPORT_JPEGFILES_H
#define TW_TESTS_SUPPORT_JPEGFILES_H

// JPEG files written with the library the engine reads them with.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

struct jpegLayout_t {
    int width = 0;
    int height = 0;
    int components = 3;                  // of each row handed over
    J_COLOR_SPACE given = JCS_RGB;       // what the rows hold
    J_COLOR_SPACE stored = JCS_UNKNOWN;  // what the file holds; JCS_UNKNOWN: the library's choice
    int quality = 0;                     // 0: the library's default
    bool progressive = false;
};

// A file of `layout`, each row filled by `fillRow(row, y)` with
// width x components bytes.
template <typename FillRow>
std::string JpegFromRows(const jpegLayout_t& layout, FillRow fillRow) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(layout.width);
    cinfo.image_height = static_cast<JDIMENSION>(layout.height);
    cinfo.input_components = layout.components;
    cinfo.in_color_space = layout.given;
    jpeg_set_defaults(&cinfo);
    if (layout.stored != JCS_UNKNOWN) {
        jpeg_set_colorspace(&cinfo, layout.stored);
    }
    if (layout.quality > 0) {
        jpeg_set_quality(&cinfo, layout.quality, TRUE);
    }
    if (layout.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(layout.width) * layout.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        fillRow(row.data(), static_cast<int>(cinfo.next_scanline));
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string s(reinterpret_cast<char*>(out), outSize);
    free(out);
    return s;
}

// Four-component files as print shops make them: a width x height picture
// of cyan, magenta, yellow and black bytes that change across it, stored as
// CMYK or, with `ycck`, as YCCK.
inline std::string FourComponentJpeg(int width, int height, bool ycck) {
    jpegLayout_t layout;
    layout.width = width;
    layout.height = height;
    layout.components = 4;
    layout.given = JCS_CMYK;
    layout.stored = ycck ? JCS_YCCK : JCS_CMYK;
    return JpegFromRows(layout, [&](unsigned char* row, int y) {
        for (int x = 0; x < width; x++) {
            row[x * 4 + 0] = static_cast<unsigned char>(x * 255 / width);
            row[x * 4 + 1] = static_cast<unsigned char>(y * 255 / height);
            row[x * 4 + 2] = 200;
            row[x * 4 + 3] = 40;
        }
    });
}

// A grey width x height file of hand-made segments whose Huffman tables
// hold one code each: every block takes one zero bit for its DC value and,
// in a baseline file, one more to end it. `scans` scans of `scanBytes`
// zero bytes each follow; a progressive file's scans all carry the DC
// values, each walking the whole picture again.
inline std::string ZeroBitJpeg(int width, int height, bool progressive, int scans, size_t scanBytes) {
    const auto segment = [](int marker, const std::string& body) {
        const size_t length = body.size() + 2;
        return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                           static_cast<char>(length & 0xFF)} +
               body;
    };
    const auto twoBytes = [](int v) {
        return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    };
    std::string oneCode(17, '\0');  // one code of one bit, for symbol 0
    oneCode[1] = 1;
    std::string file = "\xFF\xD8";
    file += segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    file += segment(progressive ? 0xC2 : 0xC0,
                    std::string(1, 8) + twoBytes(height) + twoBytes(width) + std::string{1, 1, 0x11, 0});
    file += segment(0xC4, oneCode + std::string(1, '\0'));
    file += segment(0xC4, std::string(1, 0x10) + oneCode.substr(1) + std::string(1, '\0'));
    const std::string scan =
        segment(0xDA, std::string{1, 1, 0, 0, static_cast<char>(progressive ? 0 : 63), 0}) +
        std::string(scanBytes, '\0');
    for (int i = 0; i < scans; i++) {
        file += scan;
    }
    return file + "\xFF\xD9";
}

// The zero bytes a scan of ZeroBitJpeg needs to reach its last block.
inline size_t ZeroBitJpegScanBytes(int width, int height, bool progressive) {
    const size_t blocks = static_cast<size_t>((width + 7) / 8) * static_cast<size_t>((height + 7) / 8);
    return (blocks * (progressive ? 1 : 2) + 7) / 8;
}

#endif
