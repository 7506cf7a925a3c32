#include "renderer/images/Image_files.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/CmdArgs.h"
#include "library/Heap.h"
#include "library/Str.h"
#include "renderer/compression/DxtDecoder.h"
#include "renderer/images/Image_process.h"
#include "renderer/images/Image_program.h"
#include "renderer/images/RenderAlloc.h"
#include "renderer/images/jpeg_glue.h"

bool R_ImageSizeInRange(int64_t width, int64_t height) {
    // Mends a fault: compressed textures pad a picture to whole blocks of 4 x
    // 4, and a picture a few rows high and a hundred million pixels wide
    // overflowed the padded copy's size; the padded picture is bounded.
    return width >= 1 && height >= 1 && width <= MAX_IMAGE_PIXELS && height <= MAX_IMAGE_PIXELS &&
           (width + 3) / 4 * 4 <= MAX_IMAGE_PIXELS / ((height + 3) / 4 * 4);
}

static byte* AllocImage(int64_t width, int64_t height) {
    return static_cast<byte*>(R_StaticAlloc(static_cast<int>(width * height * 4)));
}

// Decoded bytes claimed since the outermost image load on this thread began:
// an image program or a cube reads several files for one image.
static thread_local int64_t decodedImageBytes = 0;
static thread_local int imageLoadDepth = 0;
static thread_local int64_t decodeStorageLeft = INT64_MAX;
static thread_local bool decodeRefused = false;

koImageDecodeScope::koImageDecodeScope() : koImageDecodeScope(INT64_MAX) {}

koImageDecodeScope::koImageDecodeScope(int64_t storageLeft) {
    if (imageLoadDepth++ == 0) {
        decodedImageBytes = 0;
        decodeStorageLeft = storageLeft > 0 ? storageLeft : 0;
        decodeRefused = false;
    }
}

koImageDecodeScope::~koImageDecodeScope() {
    imageLoadDepth--;
}

bool koImageDecodeScope::Refused() const {
    return decodeRefused;
}

// A few kilobytes of run-length packets decode to a gigabyte, which the
// mipmaps, the upload and the cache file each copy again: what an image load
// holds at its peak, for all files of its program or cube together, must fit
// the image memory left. `decoderBytes`: what the decoder holds beside the
// pixels while it runs.
static bool ClaimDecodedPixels(const char* reader, const char* name, int64_t width, int64_t height,
                               int64_t decoderBytes = 0) {
    // pixels padded to whole blocks, as the compressed levels are made
    const int64_t bytes = (width + 3) / 4 * 4 * ((height + 3) / 4 * 4) * 4;
    const int64_t pixels = (imageLoadDepth > 0 ? decodedImageBytes : 0) + bytes;
    // The levels are made in the pixels: with the levels in the widest stored
    // form (a third more for the mipmaps) and the next mipmap being made,
    // 31/12 of them; then the levels are held twice while they upload, 32/12.
    const int64_t levelsPeak = pixels * 8 / 3;
    const int64_t decodePeak = pixels + decoderBytes;
    const int64_t peak = levelsPeak > decodePeak ? levelsPeak : decodePeak;
    if (imageLoadDepth > 0 && peak > decodeStorageLeft) {
        common->Warning(
            "%s( %s ): %dx%d pixels with their mipmaps and copies pass the %d MB of image memory left",
            reader, name, static_cast<int>(width), static_cast<int>(height),
            static_cast<int>(decodeStorageLeft >> 20));
        decodeRefused = true;
        return false;
    }
    decodedImageBytes = pixels;
    return true;
}

/*
==========================================================================
TGA
==========================================================================
*/

static const char* const TGA_INCOMPLETE = "LoadTGA( %s ): incomplete file\n";

static inline int ReadLittleShort(const byte* p) {
    return p[0] | (p[1] << 8);
}

// Reads one stored pixel of `bytesPerPixel` (3 or 4) into RGBA.
static inline void ReadBGRA(const byte* in, byte* out, int bytesPerPixel) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = bytesPerPixel == 4 ? in[3] : 255;
}

// BGRA to RGBA in place, four pixels a step.
static void SwapRedBlue(uint32_t* pixels, int count) {
    typedef uint32_t quad_t __attribute__((vector_size(16)));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        quad_t v;
        std::memcpy(&v, pixels + i, sizeof(v));
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(pixels + i, &v, sizeof(v));
    }
    for (; i < count; i++) {
        const uint32_t v = pixels[i];
        pixels[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    }
}

bool R_DecodeTGA(const char* name, const byte* data, int length, byte** pic, int* width, int* height) {
    *pic = nullptr;
    // Mends a fault: the header would be read past the end of a shorter file.
    if (length < 18) {
        common->Error(TGA_INCOMPLETE, name);
    }
    const int idLength = data[0];
    const int colormapType = data[1];
    const int imageType = data[2];
    const int64_t columns = ReadLittleShort(data + 12);
    const int64_t rows = ReadLittleShort(data + 14);
    const int pixelSize = data[16];
    const int attributes = data[17];

    if (imageType != 2 && imageType != 3 && imageType != 10) {
        common->Error("LoadTGA( %s ): Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n",
                      name);
    }
    if (colormapType != 0) {
        common->Error("LoadTGA( %s ): colormaps not supported\n", name);
    }
    if ((pixelSize != 32 && pixelSize != 24) && imageType != 3) {
        common->Error("LoadTGA( %s ): Only 32 or 24 bit images supported (no colormaps)\n", name);
    }
    const int bytesPerPixel = pixelSize / 8;
    const int64_t available = static_cast<int64_t>(length) - 18 - idLength;
    const int64_t numPixels = columns * rows;
    if ((imageType == 2 || imageType == 3) && available < numPixels * bytesPerPixel) {
        common->Error(TGA_INCOMPLETE, name);
    }
    if (imageType == 3 && pixelSize != 8 && pixelSize != 24 && pixelSize != 32) {
        common->Error("LoadTGA( %s ): illegal pixel_size '%d'\n", name, pixelSize);
    }
    // an empty picture yields nothing, and says nothing
    if (columns == 0 || rows == 0) {
        return false;
    }
    if (!R_ImageSizeInRange(columns, rows)) {
        common->Warning("LoadTGA( %s ): bad image size %dx%d\n", name, static_cast<int>(columns),
                        static_cast<int>(rows));
        return false;
    }
    if (imageType == 10) {
        // Mends a fault: a file far too short for its size would allocate the
        // whole picture before the packets run out. A packet covers at most
        // 128 pixels with one header byte and one pixel.
        const int64_t minimum = (numPixels + 127) / 128 * (1 + bytesPerPixel);
        if (available < minimum) {
            common->Warning(TGA_INCOMPLETE, name);
            return false;
        }
    }

    if (!ClaimDecodedPixels("LoadTGA", name, columns, rows)) {
        return false;
    }
    byte* targa = AllocImage(columns, rows);
    const byte* in = data + 18 + idLength;
    const byte* end = data + length;

    if (imageType == 2 || imageType == 3) {
        for (int64_t row = rows - 1; row >= 0; row--) {
            uint32_t* out = reinterpret_cast<uint32_t*>(targa + row * columns * 4);
            // Whole-pixel loops per depth; byte order is little-endian.
            if (bytesPerPixel == 4) {
                std::memcpy(out, in, static_cast<size_t>(columns) * 4);
                in += columns * 4;
                SwapRedBlue(out, static_cast<int>(columns));
            } else if (bytesPerPixel == 3) {
                for (int64_t column = 0; column < columns; column++, in += 3) {
                    out[column] = 0xFF000000u | (static_cast<uint32_t>(in[0]) << 16) |
                                  (static_cast<uint32_t>(in[1]) << 8) | in[2];
                }
            } else {
                for (int64_t column = 0; column < columns; column++, in++) {
                    out[column] = 0xFF000000u | (static_cast<uint32_t>(*in) * 0x010101u);
                }
            }
        }
    } else {
        // Packets may run across rows; every read is bounded by the input and
        // every write by the picture.
        int64_t row = rows - 1;
        int64_t column = 0;
        byte* out = targa + row * columns * 4;
        while (row >= 0) {
            if (in >= end) {
                R_StaticFree(targa);
                common->Warning(TGA_INCOMPLETE, name);
                return false;
            }
            const int header = *in++;
            const int count = (header & 0x7F) + 1;
            const bool runLength = (header & 0x80) != 0;
            byte pixel[4];
            if (runLength) {
                if (end - in < bytesPerPixel) {
                    R_StaticFree(targa);
                    common->Warning(TGA_INCOMPLETE, name);
                    return false;
                }
                ReadBGRA(in, pixel, bytesPerPixel);
                in += bytesPerPixel;
            }
            for (int j = 0; j < count && row >= 0; j++) {
                if (runLength) {
                    std::memcpy(out, pixel, 4);
                } else {
                    if (end - in < bytesPerPixel) {
                        R_StaticFree(targa);
                        common->Warning(TGA_INCOMPLETE, name);
                        return false;
                    }
                    ReadBGRA(in, out, bytesPerPixel);
                    in += bytesPerPixel;
                }
                out += 4;
                if (++column == columns) {
                    column = 0;
                    if (--row >= 0) {
                        out = targa + row * columns * 4;
                    }
                }
            }
        }
    }

    if (attributes & 0x20) {
        R_VerticalFlip(targa, static_cast<int>(columns), static_cast<int>(rows));
    }
    *pic = targa;
    *width = static_cast<int>(columns);
    *height = static_cast<int>(rows);
    return true;
}

void LoadTGA(const char* name, byte** pic, int* width, int* height, int64_t* timestamp) {
    if (pic == nullptr) {
        fileSystem->ReadFile(name, nullptr, timestamp);
        return;
    }
    *pic = nullptr;
    byte* buffer = nullptr;
    const int length = fileSystem->ReadFile(name, reinterpret_cast<void**>(&buffer), timestamp);
    if (buffer == nullptr || length < 0) {
        return;
    }
    int w = 0, h = 0;
    bool decoded;
    try {
        decoded = R_DecodeTGA(name, buffer, length, pic, &w, &h);
    } catch (...) {
        // a bad header drops to the menu; the file goes with it
        fileSystem->FreeFile(buffer);
        throw;
    }
    if (decoded) {
        if (width) {
            *width = w;
        }
        if (height) {
            *height = h;
        }
    }
    fileSystem->FreeFile(buffer);
}

/*
==========================================================================
JPEG
==========================================================================
*/

// A file of several scans is decoded into coefficients of the whole picture
// first, two bytes each, held beside the pixels until the last scan is in.
static int64_t JpegCoefficientBytes(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components) {
        return 0;
    }
    int64_t bytes = 0;
    for (int i = 0; i < cinfo.num_components; i++) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        bytes += (static_cast<int64_t>(c.width_in_blocks) + c.h_samp_factor) *
                 (static_cast<int64_t>(c.height_in_blocks) + c.v_samp_factor) *
                 static_cast<int64_t>(sizeof(JBLOCK));
    }
    return bytes;
}

// Kept apart from the C++ objects of the caller: a libjpeg error jumps back
// into this frame, so nothing here may need a destructor.
static bool DecodeJPGFrame(const char* name, const byte* data, int length, byte** pic, int* width,
                           int* height, int64_t maxPixels) {
    jpeg_decompress_struct cinfo;
    jpegErrorManager_t jerr;
    byte* volatile pixels = nullptr;

    cinfo.err = jpeg_engine_error(&jerr, name);
    if (setjmp(jerr.jump)) {
        if (pixels != nullptr) {
            R_StaticFree(pixels);
        }
        if (jerr.broken) {
            // Mends a fault: a picture whose data ends early, or a flood of
            // scans, took gigabytes or minutes; it is refused instead.
            common->Warning("LoadJPG( %s ): %s\n", name, jerr.message);
            return false;
        }
        jpg_Error("%s\n", jerr.message);  // ends the program
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_engine_bound_scans(&cinfo, &jerr);
    jpeg_memory_src(&cinfo, data, static_cast<size_t>(length));
    jpeg_read_header(&cinfo, TRUE);
    // Four bytes a pixel straight from the library, grey pictures included.
    // Mends a fault: the library converts only grey, YCbCr and RGB to RGBA
    // and raised a fatal error for a valid CMYK or YCCK file, which now
    // comes as its own four components (as CMYK), the fourth set opaque.
    const bool fourComponents = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (!fourComponents) {
        cinfo.out_color_space = JCS_EXT_RGBA;
    }
    if (!R_ImageSizeInRange(cinfo.image_width, cinfo.image_height) ||
        static_cast<int64_t>(cinfo.image_width) * cinfo.image_height > maxPixels) {
        common->Warning("LoadJPG( %s ): bad image size %ux%u\n", name, cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (!ClaimDecodedPixels("LoadJPG", name, cinfo.image_width, cinfo.image_height,
                            JpegCoefficientBytes(cinfo))) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 4) {
        common->Warning("JPG %s is unsupported color depth (%d)", name, cinfo.output_components);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const int64_t w = cinfo.output_width;
    const int64_t h = cinfo.output_height;
    pixels = AllocImage(w, h);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + static_cast<int64_t>(cinfo.output_scanline) * w * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    if (fourComponents) {
        for (int64_t i = 3; i < w * h * 4; i += 4) {
            pixels[i] = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *pic = pixels;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

// Zero bytes a JPEG file is read with beyond its own.
static const int JPEG_TAIL_BYTES = 4096;

bool R_DecodeJPG(const char* name, const byte* data, int length, byte** pic, int* width, int* height,
                 int64_t maxPixels) {
    *pic = nullptr;
    if (data == nullptr || length <= 0) {
        return false;
    }
    return DecodeJPGFrame(name, data, length, pic, width, height, maxPixels);
}

void LoadJPG(const char* name, byte** pic, int* width, int* height, int64_t* timestamp) {
    if (pic) {
        *pic = nullptr;
    }
    koFile* f = fileSystem->OpenFileRead(name);
    if (f == nullptr) {
        return;
    }
    const int length = f->Length();
    if (timestamp) {
        *timestamp = f->Timestamp();
    }
    // past the int range with its tail, the buffer size would wrap
    if (pic == nullptr || length <= 0 || length > INT_MAX - JPEG_TAIL_BYTES) {
        fileSystem->CloseFile(f);
        return;
    }
    // The zero bytes after the file let a stream cut a little short decode
    // to its end.
    // freed also when a corrupt stream's error leaves this frame
    const std::unique_ptr<byte, void (*)(void*)> held(
        static_cast<byte*>(Mem_ClearedAlloc(length + JPEG_TAIL_BYTES)), Mem_Free);
    byte* buffer = held.get();
    const int got = f->Read(buffer, length);
    fileSystem->CloseFile(f);
    int w = 0, h = 0;
    if (got == length && R_DecodeJPG(name, buffer, length + JPEG_TAIL_BYTES, pic, &w, &h)) {
        if (width) {
            *width = w;
        }
        if (height) {
            *height = h;
        }
    }
}

/*
==========================================================================
DDS
==========================================================================
*/

static inline uint32_t ReadLittleLong(const byte* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static const uint32_t DDS_MAGIC = 0x20534444;  // "DDS "
static const uint32_t DDS_FOURCC_FLAG = 4;

bool R_DecodeDDS(const char* name, const byte* data, int length, byte** pic, int* width, int* height) {
    *pic = nullptr;
    if (data == nullptr || length < 128) {
        return false;
    }
    if (ReadLittleLong(data) != DDS_MAGIC || ReadLittleLong(data + 4) != 124) {
        return false;
    }
    const int64_t h = ReadLittleLong(data + 12);
    const int64_t w = ReadLittleLong(data + 16);
    if (!(ReadLittleLong(data + 80) & DDS_FOURCC_FLAG)) {
        return false;
    }
    int blockBytes;
    if (std::memcmp(data + 84, "DXT1", 4) == 0) {
        blockBytes = 8;
    } else if (std::memcmp(data + 84, "DXT5", 4) == 0) {
        blockBytes = 16;
    } else {
        return false;
    }
    if (!R_ImageSizeInRange(w, h)) {
        return false;
    }
    // Mends a fault: a side longer than the block decoder takes was handed
    // out as pixels it never wrote; such a file loads nothing.
    const int64_t blockData = koDxtDecoder::EncodedSize(static_cast<int>(w), static_cast<int>(h), blockBytes);
    if (blockData < 0 || static_cast<int64_t>(length) <= 127 + blockData) {
        return false;
    }
    // The decoder clips edge blocks, so sides that are not multiples of 4
    // need no padded picture.
    if (!ClaimDecodedPixels("LoadDDS", name, w, h)) {
        return false;
    }
    byte* pixels = AllocImage(w, h);
    koDxtDecoder decoder;
    if (!decoder.DecompressImage(blockBytes == 8 ? DXT_IMAGE_DXT1 : DXT_IMAGE_DXT5, data + 128,
                                 static_cast<size_t>(length - 128), pixels, static_cast<size_t>(w * h * 4),
                                 static_cast<int>(w), static_cast<int>(h))) {
        R_StaticFree(pixels);
        return false;
    }
    *pic = pixels;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

void LoadDDS(const char* name, byte** pic, int* width, int* height, int64_t* timestamp) {
    if (pic == nullptr) {
        fileSystem->ReadFile(name, nullptr, timestamp);
        return;
    }
    *pic = nullptr;
    byte* buffer = nullptr;
    const int length = fileSystem->ReadFile(name, reinterpret_cast<void**>(&buffer), timestamp);
    if (buffer == nullptr || length < 0) {
        return;
    }
    int w = 0, h = 0;
    if (R_DecodeDDS(name, buffer, length, pic, &w, &h)) {
        if (width) {
            *width = w;
        }
        if (height) {
            *height = h;
        }
    }
    fileSystem->FreeFile(buffer);
}

/*
==========================================================================
R_LoadImage
==========================================================================
*/

typedef void (*imageReader_t)(const char* name, byte** pic, int* width, int* height, int64_t* timestamp);

static bool ReaderFailed(byte** pic, int64_t* timestamp) {
    return (pic != nullptr && *pic == nullptr) || (timestamp != nullptr && *timestamp == TIMESTAMP_NOT_FOUND);
}

void R_LoadImage(const char* cname, byte** pic, int* width, int* height, int64_t* timestamp, bool) {
    const koImageDecodeScope budget;
    if (pic) {
        *pic = nullptr;
    }
    if (timestamp) {
        *timestamp = TIMESTAMP_NOT_FOUND;
    }
    if (width) {
        *width = 0;
    }
    if (height) {
        *height = 0;
    }

    koStr name = cname;
    name.DefaultFileExtension(".tga");
    if (name.Length() < 5) {
        return;
    }
    name.ToLower();
    koStr ext;
    name.ExtractFileExtension(ext);

    // Each extension falls back on the ones after it.
    static const char* const extensions[] = {"tga", "jpg", "dds"};
    static const imageReader_t readers[] = {LoadTGA, LoadJPG, LoadDDS};
    int first = 0;
    while (first < 3 && ext.Icmp(extensions[first]) != 0) {
        first++;
    }
    for (int i = first; i < 3; i++) {
        if (i != first) {
            name.SetFileExtension(extensions[i]);
        }
        readers[i](name.c_str(), pic, width, height, timestamp);
        if (!ReaderFailed(pic, timestamp)) {
            break;
        }
    }

    if ((width && *width < 1) || (height && *height < 1)) {
        if (pic && *pic) {
            R_StaticFree(*pic);
            *pic = nullptr;
        }
    }
}

/*
==========================================================================
Cube maps
==========================================================================
*/

static const char* const cameraSides[6] = {"_forward.tga", "_back.tga", "_left.tga",
                                           "_right.tga",   "_up.tga",   "_down.tga"};
static const char* const cubeSides[6] = {"_px.tga", "_nx.tga", "_py.tga", "_ny.tga", "_pz.tga", "_nz.tga"};

// Turns a camera shot (forward, back, left, right, up, down) into its cube
// face orientation.
static void OrientCameraFace(byte* pic, int side, int size) {
    switch (side) {
        case 0:
            R_RotatePic(pic, size);
            break;
        case 1:
            R_RotatePic(pic, size);
            R_HorizontalFlip(pic, size, size);
            R_VerticalFlip(pic, size, size);
            break;
        case 2:
            R_VerticalFlip(pic, size, size);
            break;
        case 3:
            R_HorizontalFlip(pic, size, size);
            break;
        case 4:
        case 5:
            R_RotatePic(pic, size);
            break;
    }
}

static void FreeFaces(byte* pics[6]) {
    if (pics == nullptr) {
        return;
    }
    for (int j = 0; j < 6; j++) {
        if (pics[j]) {
            R_StaticFree(pics[j]);
            pics[j] = nullptr;
        }
    }
}

bool R_LoadCubeImages(const char* imgName, cubeFiles_t extensions, byte* pics[6], int* outSize,
                      int64_t* timestamp) {
    const koImageDecodeScope budget;
    const char* const* sides = extensions == CUBE_CAMERA ? cameraSides : cubeSides;
    if (pics) {
        for (int i = 0; i < 6; i++) {
            pics[i] = nullptr;
        }
    }
    if (timestamp) {
        *timestamp = 0;
    }
    int size = 0;
    for (int i = 0; i < 6; i++) {
        char fullName[256];
        snprintf(fullName, sizeof(fullName), "%s%s", imgName, sides[i]);
        int width = 0, height = 0;
        int64_t thisTime = TIMESTAMP_NOT_FOUND;
        // A face whose program fails, or whose file holds no picture, is a
        // missing face: no cube is made of fewer than six.
        bool loaded;
        try {
            loaded =
                R_LoadImageProgram(fullName, pics ? &pics[i] : nullptr, &width, &height, &thisTime, nullptr);
        } catch (...) {
            // a face with a bad header drops the load; the faces read go with it
            FreeFaces(pics);
            throw;
        }
        if (!loaded || thisTime == TIMESTAMP_NOT_FOUND || (pics && pics[i] == nullptr)) {
            break;
        }
        if (i == 0) {
            size = width;
        }
        if (width != size || height != size) {
            common->Warning("Mismatched sizes on cube map '%s'", imgName);
            break;
        }
        if (timestamp && thisTime > *timestamp) {
            *timestamp = thisTime;
        }
        if (pics && extensions == CUBE_CAMERA && pics[i] != nullptr) {
            OrientCameraFace(pics[i], i, size);
        }
        if (i == 5) {
            if (outSize) {
                *outSize = size;
            }
            return true;
        }
    }
    // No partial cube is kept.
    FreeFaces(pics);
    if (timestamp) {
        *timestamp = 0;
    }
    return false;
}

/*
==========================================================================
TGA writer
==========================================================================
*/

void R_WriteTGA(const char* filename, const byte* data, int width, int height, bool flipVertical,
                const char* basePath) {
    if (width < 0 || height < 0 || !(static_cast<int64_t>(width) <= 65535 && height <= 65535)) {
        common->Warning("R_WriteTGA( %s ): bad image size %dx%d\n", filename, width, height);
        return;
    }
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const int64_t bufferSize = 18 + pixels * 4;
    if (bufferSize > 0x7FFFFFFF) {
        common->Warning("R_WriteTGA( %s ): bad image size %dx%d\n", filename, width, height);
        return;
    }
    byte* buffer = static_cast<byte*>(Mem_Alloc(static_cast<int>(bufferSize)));
    std::memset(buffer, 0, 18);
    buffer[2] = 2;  // uncompressed colour
    buffer[12] = width & 255;
    buffer[13] = (width >> 8) & 255;
    buffer[14] = height & 255;
    buffer[15] = (height >> 8) & 255;
    buffer[16] = 32;
    buffer[17] = flipVertical ? 0 : 0x20;
    byte* out = buffer + 18;
    for (int64_t i = 0; i < pixels; i++, data += 4, out += 4) {
        out[0] = data[2];
        out[1] = data[1];
        out[2] = data[0];
        out[3] = data[3];
    }
    fileSystem->WriteFile(filename, buffer, static_cast<int>(bufferSize), basePath);
    Mem_Free(buffer);
}

/*
==========================================================================
combineCubeImages
==========================================================================
*/

void R_CombineCubeImages_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Printf("usage: combineCubeImages <baseName>\n");
        common->Printf(" combines basename[1-6][0001-9999].tga to basenameCM[0001-9999].tga\n");
        common->Printf(" 1: forward 2:right 3:back 4:left 5:up 6:down\n");
        return;
    }
    koStr baseName = args.GetArg(1);
    common->SetRefreshOnPrint(true);
    static const int fileNumbers[6] = {1, 3, 4, 2, 5, 6};
    for (int frameNum = 1; frameNum < 10000; frameNum++) {
        byte* pics[6] = {};
        int width = 0, height = 0;
        int side;
        for (side = 0; side < 6; side++) {
            char filename[256];
            snprintf(filename, sizeof(filename), "%s%i%04i.tga", baseName.c_str(), fileNumbers[side],
                     frameNum);
            common->Printf("reading %s\n", filename);
            int w = 0, h = 0;
            try {
                R_LoadImage(filename, &pics[side], &w, &h, nullptr, true);
            } catch (...) {
                // a damaged face ends the command; the faces read before it go back
                for (int i = 0; i < side; i++) {
                    R_StaticFree(pics[i]);
                }
                common->SetRefreshOnPrint(false);
                throw;
            }
            if (!pics[side]) {
                common->Printf("not found.\n");
                break;
            }
            // The strip is six faces of one size; faces that differ would be
            // read past their end.
            // Counting the refused face as read would make a refused sixth
            // face look like a whole set.
            if (w != h || (side > 0 && w != width)) {
                common->Warning("Mismatched sizes on cube map '%s'", filename);
                R_StaticFree(pics[side]);
                pics[side] = nullptr;
                break;
            }
            width = w;
            height = h;
            OrientCameraFace(pics[side], side, width);
        }
        if (side != 6) {
            for (int i = 0; i < side && i < 6; i++) {
                if (pics[i]) {
                    R_StaticFree(pics[i]);
                }
            }
            break;
        }
        const int64_t faceBytes = static_cast<int64_t>(width) * height * 4;
        byte* combined = static_cast<byte*>(R_StaticAlloc(static_cast<int>(faceBytes * 6)));
        for (int i = 0; i < 6; i++) {
            std::memcpy(combined + faceBytes * i, pics[i], static_cast<size_t>(faceBytes));
            R_StaticFree(pics[i]);
        }
        char outName[256];
        snprintf(outName, sizeof(outName), "%sCM%04i.tga", baseName.c_str(), frameNum);
        common->Printf("writing %s\n", outName);
        R_WriteTGA(outName, combined, width, height * 6, false, "fs_savepath");
        R_StaticFree(combined);
    }
    common->SetRefreshOnPrint(false);
}
