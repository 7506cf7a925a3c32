/*
 * Turns RGBA pixels into a chain of mip levels in a texture storage format, and keeps that result
 * in a cache file so the conversion need not be repeated. The two loading routes, from pixels and
 * from a file, fill the same header and record list, which the writer then puts out in big-endian
 * form. Writer and reader share one layout: a header, then for each level and face a small record
 * followed by its data. The reader recomputes what each record must say from the header alone, so
 * a change to how levels are sized or ordered has to be made on both sides.
 */
#include "renderer/images/BinaryImage.h"

#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/ReplacingFile.h"
#include "renderer/compression/ColorSpace.h"
#include "renderer/compression/DxtEncoder.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/Image_process.h"
#include "renderer/images/RenderAlloc.h"

// Read once per 2D load, so the channel swizzle and the encoder choice within one image agree.
extern koCVar image_highQualityCompression;

namespace {

// These formats store 4 x 4 pixel blocks, which is why small or odd-sized levels need padding
// before ConvertLevel.
bool IsDXT(textureFormat_t format) {
    return format == FORMAT_DXT1 || format == FORMAT_DXT5;
}

// Formats the cache stores as they are; every other one is kept as RGBA8.
bool IsStoredFormat(int format) {
    // The parameter is a plain int so that the file reader can test a raw header field before
    // casting it to textureFormat_t.
    switch (format) {
        case FORMAT_RGBA8:
        case FORMAT_ALPHA:
        case FORMAT_L8A8:
        case FORMAT_LUM8:
        case FORMAT_INT8:
        case FORMAT_DXT1:
        case FORMAT_DXT5:
        case FORMAT_RGB565:
            return true;
        default:
            return false;
    }
}

// Most significant byte first, whatever the host's byte order: 0x01020304 becomes 01 02 03 04.
void PutBig32(byte* out, uint32_t v) {
    out[0] = static_cast<byte>(v >> 24);
    out[1] = static_cast<byte>(v >> 16);
    out[2] = static_cast<byte>(v >> 8);
    out[3] = static_cast<byte>(v);
}

uint32_t GetBig32(const byte* in) {
    // The casts come before the shifts because a byte of 128 or more, promoted to int, would be
    // shifted into the sign bit.
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

// A cache name comes from image names in material text: it must stay a
// plain relative path below the folder it is written to.
bool IsSafeRelativePath(const koStr& path) {
    const char* p = path.c_str();
    // The ".." test matches anywhere in the path, so a name such as "a..b" is refused as well as a
    // real parent folder step.
    if (p[0] == '\0' || p[0] == '/' || strchr(p, '\\') || strstr(p, "..") || strchr(p, ':')) {
        return false;
    }
    return true;
}

// Converts one level of RGBA pixels into the storage format; DXT levels must
// already be padded to whole blocks.
void ConvertLevel(byte* out, const byte* in, int width, int height, textureFormat_t format,
                  textureColor_t colorFormat, bool highQuality, bool cube) {
    const int pixels = width * height;
    koDxtEncoder encoder;
    // Callers hand over tightly packed pixels, width * 4 bytes per row, so there is no gap to
    // skip.
    encoder.srcPadding = 0;
    encoder.dstPadding = 0;
    switch (format) {
        case FORMAT_DXT1:
            if (highQuality && !cube) {
                encoder.CompressImageDXT1HQ(in, out, width, height);
            } else {
                encoder.CompressImageDXT1Fast_Generic(in, out, width, height);
            }
            break;
        case FORMAT_DXT5:
            // Cube faces take the generic fast encoder whatever the colour format or quality
            // setting; the test has to come before the colour format cases.
            if (cube) {
                encoder.CompressImageDXT5Fast_Generic(in, out, width, height);
            } else if (colorFormat == COLOR_NORMAL_DXT5) {
                if (highQuality) {
                    encoder.CompressNormalMapDXT5HQ(in, out, width, height);
                } else {
                    encoder.CompressNormalMapDXT5Fast_Generic(in, out, width, height);
                }
            } else if (colorFormat == COLOR_YCOCG_DXT5) {
                if (highQuality) {
                    encoder.CompressYCoCgDXT5HQ(in, out, width, height);
                } else {
                    encoder.CompressYCoCgDXT5Fast_Generic(in, out, width, height);
                }
            } else if (highQuality) {
                encoder.CompressImageDXT5HQ(in, out, width, height);
            } else {
                encoder.CompressImageDXT5Fast_Generic(in, out, width, height);
            }
            break;
        case FORMAT_LUM8:
        case FORMAT_INT8:
            // The single channel is taken from red; green, blue and alpha are dropped.
            for (int i = 0; i < pixels; i++) {
                out[i] = in[i * 4 + 0];
            }
            break;
        case FORMAT_ALPHA:
            for (int i = 0; i < pixels; i++) {
                out[i] = in[i * 4 + 3];
            }
            break;
        case FORMAT_L8A8:
            for (int i = 0; i < pixels; i++) {
                out[i * 2 + 0] = in[i * 4 + 0];
                out[i * 2 + 1] = in[i * 4 + 3];
            }
            break;
        case FORMAT_RGB565:
            for (int i = 0; i < pixels; i++) {
                // Keeps the top 5, 6 and 5 bits of red, green and blue, and stores the high byte
                // first. Pure red (255, 0, 0) gives 31 << 11 = 0xF800, stored as F8 00.
                const unsigned v =
                    ((in[i * 4 + 0] >> 3) << 11) | ((in[i * 4 + 1] >> 2) << 5) | (in[i * 4 + 2] >> 3);
                out[i * 2 + 0] = static_cast<byte>(v >> 8);
                out[i * 2 + 1] = static_cast<byte>(v);
            }
            break;
        default:
            // Both loaders replace formats outside IsStoredFormat with RGBA8 first, so RGBA8 is
            // what arrives here and four bytes per pixel is the right size.
            memcpy(out, in, static_cast<size_t>(pixels) * 4);
            break;
    }
}

// The next level, or null at 1 x 1.
byte* NextLevel(const byte* pixels, int width, int height, bool gammaMips) {
    // The result is a separate buffer which the callers release with R_StaticFree; the input stays
    // theirs too.
    return gammaMips ? R_MipMapWithGamma(pixels, width, height) : R_MipMap(pixels, width, height);
}

}  // namespace

koBinaryImage::koBinaryImage(const char* generatedName) : name(generatedName), records(16) {
    memset(&header, 0, sizeof(header));
}

koBinaryImage::~koBinaryImage() {
    FreeRecords();
}

// Each load starts with this, so one object can be loaded repeatedly without keeping levels of the
// previous image.
void koBinaryImage::FreeRecords() {
    for (int i = 0; i < records.Num(); i++) {
        Mem_Free(records[i].data);
        records[i].data = nullptr;
    }
    records.Clear();
}

int64_t koBinaryImage::DataBytes() const {
    // Summed in 64 bits, since a single level may already come close to the int limit. Record
    // headers are not counted.
    int64_t bytes = 0;
    for (int i = 0; i < records.Num(); i++) {
        bytes += records[i].dataSize;
    }
    return bytes;
}

// Bytes needed for one level, or -1 for an unknown format or a size beyond int. DXT sizes count
// whole blocks: 5 x 3 is padded to 8 x 4 = 32 pixels, which gives 16 bytes as DXT1 and 32 as DXT5.
int koBinaryImage::LevelDataSize(textureFormat_t format, int width, int height) {
    // Adding 3 and clearing the low two bits rounds up to a multiple of 4: 5 becomes 8, while 4
    // stays 4.
    const int64_t padded = static_cast<int64_t>((width + 3) & ~3) * ((height + 3) & ~3);
    const int64_t pixels = static_cast<int64_t>(width) * height;
    int64_t size;
    switch (format) {
        case FORMAT_DXT1:
            size = padded / 2;
            break;
        case FORMAT_DXT5:
            size = padded;
            break;
        case FORMAT_LUM8:
        case FORMAT_INT8:
        case FORMAT_ALPHA:
            size = pixels;
            break;
        case FORMAT_L8A8:
        case FORMAT_RGB565:
            size = pixels * 2;
            break;
        case FORMAT_RGBA8:
            size = pixels * 4;
            break;
        default:
            return -1;
    }
    // The sums are done in 64 bits so that this test sees the true size: 32768 x 16384 in RGBA8 is
    // 2^31 bytes, one more than int holds, and yields -1.
    return size > 0x7fffffff ? -1 : static_cast<int>(size);
}

// Appends a record and allocates its data, which the caller must fill. The record owns that memory
// until FreeRecords releases it.
koBinaryImage::koBinaryImageData& koBinaryImage::NewRecord(int level, int face, int width, int height,
                                                           int dataSize) {
    koBinaryImageData& record = records.Alloc();
    record.level = level;
    record.face = face;
    record.width = width;
    record.height = height;
    record.dataSize = dataSize;
    record.data = static_cast<byte*>(Mem_Alloc(dataSize));
    return record;
}

void koBinaryImage::Load2DFromMemory(int width, int height, const byte* pixels, int numLevels,
                                     textureFormat_t& format, textureColor_t& colorFormat, bool gammaMips) {
    byte* work = nullptr;
    // The pixels are copied because the conversion works in place and frees its input. With an
    // empty size or no levels, work stays null and the callee still resets the records and header.
    if (numLevels >= 1 && width >= 1 && height >= 1) {
        const int bytes = width * height * 4;
        work = static_cast<byte*>(R_StaticAlloc(bytes));
        memcpy(work, pixels, bytes);
    }
    Load2DFromOwnedPixels(width, height, work, numLevels, format, colorFormat, gammaMips);
}

// Takes ownership of work, which must come from R_StaticAlloc and is freed on every path, the
// early return included. The format and colorFormat references are changed to what was really
// stored, so the caller has to use them afterwards instead of its original request.
void koBinaryImage::Load2DFromOwnedPixels(int width, int height, byte* work, int numLevels,
                                          textureFormat_t& format, textureColor_t& colorFormat,
                                          bool gammaMips) {
    FreeRecords();
    if (!IsStoredFormat(format)) {
        format = FORMAT_RGBA8;
    }
    // For DXT5 only these two layouts have encoders of their own; any other, COLOR_GREEN_ALPHA
    // included, falls back to the default and so skips the swizzle further down.
    if (format == FORMAT_DXT5 && colorFormat != COLOR_NORMAL_DXT5 && colorFormat != COLOR_YCOCG_DXT5) {
        colorFormat = COLOR_DEFAULT;
    }
    header.textureType = TYPE_2D;
    header.format = format;
    header.colorFormat = colorFormat;
    header.width = width;
    header.height = height;
    header.numLevels = numLevels;
    if (numLevels < 1 || width < 1 || height < 1) {
        if (work) {
            R_StaticFree(work);
        }
        return;
    }
    const bool highQuality = image_highQualityCompression.GetBool();

    // Channels are rearranged once at full size, before any mip is made, so all smaller levels
    // inherit the new layout.
    if (colorFormat == COLOR_YCOCG_DXT5) {
        koColorSpace::ConvertRGBToCoCg_Y(work, work, width, height);
    } else if (colorFormat == COLOR_NORMAL_DXT5) {
        // The fast encoder gets red moved to alpha, with green left in place and the other two
        // cleared. The high-quality encoder is given the pixels unchanged.
        if (!highQuality) {
            for (int i = 0; i < width * height; i++) {
                work[i * 4 + 3] = work[i * 4 + 0];
                work[i * 4 + 0] = 0;
                work[i * 4 + 2] = 0;
            }
        }
    } else if (colorFormat == COLOR_GREEN_ALPHA) {
        // Alpha moves to green and the other channels become 0. The copy must come first, as alpha
        // itself is cleared at the end.
        for (int i = 0; i < width * height; i++) {
            work[i * 4 + 1] = work[i * 4 + 3];
            work[i * 4 + 0] = 0;
            work[i * 4 + 2] = 0;
            work[i * 4 + 3] = 0;
        }
    }

    int w = width;
    int h = height;
    for (int level = 0; level < numLevels; level++) {
        // The record keeps the true level size while the data size covers whole blocks: a 2 x 2
        // DXT1 level is recorded as 2 x 2 with 8 bytes. The file reader expects just this pairing.
        koBinaryImageData& record = NewRecord(level, 0, w, h, LevelDataSize(format, w, h));
        if (IsDXT(format) && ((w & 3) || (h & 3))) {
            const int pw = (w + 3) & ~3;
            const int ph = (h + 3) & ~3;
            // Rows are copied one at a time because the padded row is longer. For 5 x 3 the buffer
            // is 8 x 4, and the three extra columns and the extra row stay zero.
            byte* padded = static_cast<byte*>(R_ClearedStaticAlloc(pw * ph * 4));
            for (int y = 0; y < h; y++) {
                memcpy(padded + y * pw * 4, work + y * w * 4, w * 4);
            }
            ConvertLevel(record.data, padded, pw, ph, format, colorFormat, highQuality, false);
            R_StaticFree(padded);
        } else {
            ConvertLevel(record.data, work, w, h, format, colorFormat, highQuality, false);
        }
        if (level + 1 < numLevels) {
            byte* next = NextLevel(work, w, h, gammaMips);
            if (!next) {
                // Already 1 x 1: the remaining levels repeat the last pixel.
                next = static_cast<byte*>(R_StaticAlloc(4));
                memcpy(next, work, 4);
            }
            // The old level can go only now, since both the mip step and the 1 x 1 copy read from
            // it.
            R_StaticFree(work);
            work = next;
            // Sizes halve rounding down and stop at 1: 5 x 3, 2 x 1, 1 x 1. The reader gets the
            // same values by shifting the full size.
            w = w > 1 ? w >> 1 : 1;
            h = h > 1 ? h >> 1 : 1;
        }
    }
    R_StaticFree(work);
}

// Converts six square faces. The callers' face pixels are only read, and the colour format is
// always COLOR_DEFAULT.
void koBinaryImage::LoadCubeFromMemory(int size, const byte* faces[6], int numLevels, textureFormat_t& format,
                                       bool gammaMips) {
    FreeRecords();
    if (!IsStoredFormat(format)) {
        format = FORMAT_RGBA8;
    }
    header.textureType = TYPE_CUBE;
    header.format = format;
    header.colorFormat = COLOR_DEFAULT;
    header.width = size;
    header.height = size;
    header.numLevels = numLevels;
    if (numLevels < 1 || size < 1) {
        return;
    }
    // Records go level by level, six faces each: index = level * 6 + face.
    for (int level = 0; level < numLevels; level++) {
        for (int face = 0; face < 6; face++) {
            NewRecord(level, face, 0, 0, 0);
        }
    }
    // Work goes face by face, since each mip derives from the level above it, while the records
    // are ordered by level. That is why all of them are created beforehand and then filled by
    // index.
    for (int face = 0; face < 6; face++) {
        const byte* pixels = faces[face];
        // Stays null while pixels points at the caller's face, so that buffer is never freed here;
        // from level 1 on it holds the mip this loop must release.
        byte* owned = nullptr;
        int s = size;
        for (int level = 0; level < numLevels; level++) {
            koBinaryImageData& record = records[level * 6 + face];
            record.level = level;
            record.face = face;
            if (IsDXT(format) && s < 4) {
                // Tile the small level into one whole block.
                byte block[4 * 4 * 4];
                // The modulo repeats the level across the block. With s = 2, row 2 and column 3
                // take source row 0 and column 1, which is pixel 1.
                for (int r = 0; r < 4; r++) {
                    for (int c = 0; c < 4; c++) {
                        memcpy(block + (r * 4 + c) * 4, pixels + ((r % s) * s + (c % s)) * 4, 4);
                    }
                }
                // Unlike a small 2D level, a small cube level is recorded as 4 x 4; the reader has
                // a matching case.
                record.width = record.height = 4;
                record.dataSize = LevelDataSize(format, 4, 4);
                record.data = static_cast<byte*>(Mem_Alloc(record.dataSize));
                ConvertLevel(record.data, block, 4, 4, format, COLOR_DEFAULT, false, true);
            } else {
                record.width = record.height = s;
                record.dataSize = LevelDataSize(format, s, s);
                record.data = static_cast<byte*>(Mem_Alloc(record.dataSize));
                ConvertLevel(record.data, pixels, s, s, format, COLOR_DEFAULT, false, true);
            }
            if (level + 1 < numLevels) {
                byte* next = NextLevel(pixels, s, s, gammaMips);
                if (!next) {
                    next = static_cast<byte*>(R_StaticAlloc(4));
                    memcpy(next, pixels, 4);
                }
                // Freed only after the next level has been built, because pixels still points into
                // it until then.
                if (owned) {
                    R_StaticFree(owned);
                }
                owned = next;
                pixels = next;
                s = s > 1 ? s >> 1 : 1;
            }
        }
        if (owned) {
            R_StaticFree(owned);
        }
    }
}

// Builds the cache path, turning the parts of an image expression into folders: "add(a, B)"
// becomes "generated/images/add/a/b.bimage". Names that differ only in case or spaces end up at
// the same path.
void koBinaryImage::GetGeneratedFileName(koStr& out, const char* imageName) {
    out = "generated/images/";
    out += imageName;
    out += ".bimage";
    out.ReplaceChar('(', '/');
    out.ReplaceChar(',', '/');
    out.Replace(")", "");
    out.Replace(" ", "");
    out.ToLower();
}

// Returns the time stamp of the written cache file, not the source stamp passed in, or
// TIMESTAMP_NOT_FOUND on failure. A load must have filled the header and records before this is
// called.
int64_t koBinaryImage::WriteGeneratedFile(int64_t sourceTimestamp) {
    koStr fileName;
    MakeGeneratedFileName(fileName);
    // Mends a fault: a cache file cut short by a failed write replaced a
    // whole one; it now goes under its name only whole.
    auto couldNotWrite = [&fileName]() -> int64_t {
        common->Warning("koBinaryImage: Could not open file '%s'", fileName.c_str());
        return TIMESTAMP_NOT_FOUND;
    };
    if (!IsSafeRelativePath(fileName)) {
        return couldNotWrite();
    }
    koReplacingFile out(fileName.c_str(), "fs_savepath");
    koFile* f = out.File();
    if (!f) {
        return couldNotWrite();
    }
    common->Printf("Writing %s\n", fileName.c_str());

    header.sourceTimestamp = sourceTimestamp;
    header.magic = BIMAGE_MAGIC;
    byte head[BIMAGE_HEADER_SIZE];
    // Made unsigned so that the shift and the split into two halves are well defined for negative
    // stamps too.
    const uint64_t stamp = static_cast<uint64_t>(header.sourceTimestamp);
    PutBig32(head + 0, static_cast<uint32_t>(stamp >> 32));
    PutBig32(head + 4, static_cast<uint32_t>(stamp));
    // The order of this table is the file format: the stamp fills bytes 0 to 7 and these fields
    // follow from byte 8, four bytes each. The reader's table must list them in the same order.
    const int32_t fields[7] = {header.magic, header.textureType, header.format,   header.colorFormat,
                               header.width, header.height,      header.numLevels};
    for (int i = 0; i < 7; i++) {
        PutBig32(head + 8 + i * 4, static_cast<uint32_t>(fields[i]));
    }
    f->Write(head, sizeof(head));
    // Records go out in list order, with each level's data directly after its 20 bytes of
    // description. The reader derives level and face from the position, so the order matters.
    for (int i = 0; i < records.Num(); i++) {
        const koBinaryImageData& record = records[i];
        byte rec[BIMAGE_RECORD_SIZE];
        PutBig32(rec + 0, static_cast<uint32_t>(record.level));
        PutBig32(rec + 4, static_cast<uint32_t>(record.face));
        PutBig32(rec + 8, static_cast<uint32_t>(record.width));
        PutBig32(rec + 12, static_cast<uint32_t>(record.height));
        PutBig32(rec + 16, static_cast<uint32_t>(record.dataSize));
        f->Write(rec, sizeof(rec));
        f->Write(record.data, record.dataSize);
    }
    const int64_t written = f->Timestamp();
    // The stamp counts only once Commit has succeeded; otherwise the caller is told that there is
    // no cache file.
    return out.Commit() ? written : couldNotWrite();
}

// Opens and closes the cache file around the checking overload. Success yields the cache file's
// own time stamp; a missing, outdated or malformed file yields TIMESTAMP_NOT_FOUND.
int64_t koBinaryImage::LoadFromGeneratedFile(int64_t sourceTimestamp) {
    koStr fileName;
    MakeGeneratedFileName(fileName);
    if (!IsSafeRelativePath(fileName)) {
        return TIMESTAMP_NOT_FOUND;
    }
    koFile* f = fileSystem->OpenFileRead(fileName.c_str());
    if (!f) {
        return TIMESTAMP_NOT_FOUND;
    }
    int64_t result = TIMESTAMP_NOT_FOUND;
    if (LoadFromGeneratedFile(f, sourceTimestamp)) {
        result = f->Timestamp();
    }
    fileSystem->CloseFile(f);
    return result;
}

// Returns true only if the whole file matches. A failure partway can leave the header and some
// records filled in, so callers must go by the result and not by the contents. The file stays open
// for the caller to close.
bool koBinaryImage::LoadFromGeneratedFile(koFile* f, int64_t sourceTimestamp) {
    FreeRecords();
    // Everything is checked against the header and the bytes the file holds
    // before a level can reach the GL: a bad file is rebuilt, never used.
    int64_t remaining = f->Length();
    byte head[BIMAGE_HEADER_SIZE];
    if (remaining < BIMAGE_HEADER_SIZE || f->Read(head, sizeof(head)) != BIMAGE_HEADER_SIZE) {
        return false;
    }
    remaining -= BIMAGE_HEADER_SIZE;
    // These are the four bytes where the writer puts header.magic; they are compared before any
    // other field is decoded.
    if (head[8] != 0x0A || head[9] != 0x4D || head[10] != 0x49 || head[11] != 0x42) {
        return false;
    }
    binaryImageHeader_t h;
    h.sourceTimestamp =
        static_cast<int64_t>((static_cast<uint64_t>(GetBig32(head)) << 32) | GetBig32(head + 4));
    int32_t* fields[7] = {&h.magic, &h.textureType, &h.format,   &h.colorFormat,
                          &h.width, &h.height,      &h.numLevels};
    for (int i = 0; i < 7; i++) {
        *fields[i] = static_cast<int32_t>(GetBig32(head + 8 + i * 4));
    }
    // A stamp that differs means the source image has changed since the cache was written. In
    // production mode the cache is accepted regardless.
    if (h.sourceTimestamp != sourceTimestamp && !fileSystem->InProductionMode()) {
        return false;
    }
    const bool cube = h.textureType == TYPE_CUBE;
    // The format is tested while still a plain number, and the dimensions before any level size is
    // computed from them; the cast and the shifts below rely on both.
    if ((h.textureType != TYPE_2D && !cube) || !IsStoredFormat(h.format) || h.colorFormat < COLOR_DEFAULT ||
        h.colorFormat > COLOR_GREEN_ALPHA || !R_ImageSizeInRange(h.width, h.height) ||
        (cube && h.width != h.height)) {
        return false;
    }
    // A level count of 0 would leave a texture without storage; a mip
    // chain of any size this reader takes is shorter than 32 (fonts keep
    // four levels even when smaller).
    if (h.numLevels < 1 || h.numLevels > 32) {
        return false;
    }
    header = h;
    const textureFormat_t format = static_cast<textureFormat_t>(h.format);
    const int faces = cube ? 6 : 1;
    const int count = h.numLevels * faces;
    int64_t dataRead = 0;
    for (int i = 0; i < count; i++) {
        byte rec[BIMAGE_RECORD_SIZE];
        if (remaining < BIMAGE_RECORD_SIZE || f->Read(rec, sizeof(rec)) != BIMAGE_RECORD_SIZE) {
            return false;
        }
        remaining -= BIMAGE_RECORD_SIZE;
        koBinaryImageData expect;
        // Undoes the writer's level * 6 + face order: for a cube, record 13 is level 2, face 1.
        // With one face the level is simply the index.
        expect.level = i / faces;
        expect.face = i % faces;
        expect.width = h.width >> expect.level;
        expect.height = h.height >> expect.level;
        // Long chains shift the size down to 0, while the writer stops at 1.
        expect.width = expect.width < 1 ? 1 : expect.width;
        expect.height = expect.height < 1 ? 1 : expect.height;
        // Mirrors the cube loader, which stores DXT levels below 4 x 4 as one whole tiled block.
        // Small 2D levels keep their true size.
        if (cube && IsDXT(format) && expect.width < 4) {
            expect.width = expect.height = 4;
        }
        expect.dataSize = LevelDataSize(format, expect.width, expect.height);
        // Each stored field must equal the computed one, and the allocation below uses the
        // computed size. The total is tested as a subtraction from dataLimit, so no sum can
        // overflow.
        if (static_cast<int32_t>(GetBig32(rec + 0)) != expect.level ||
            static_cast<int32_t>(GetBig32(rec + 4)) != expect.face ||
            static_cast<int32_t>(GetBig32(rec + 8)) != expect.width ||
            static_cast<int32_t>(GetBig32(rec + 12)) != expect.height ||
            static_cast<int32_t>(GetBig32(rec + 16)) != expect.dataSize || expect.dataSize <= 0 ||
            expect.dataSize > remaining || expect.dataSize > dataLimit - dataRead) {
            return false;
        }
        dataRead += expect.dataSize;
        koBinaryImageData& record =
            NewRecord(expect.level, expect.face, expect.width, expect.height, expect.dataSize);
        // The record is already in the list at this point, so after a short read its memory is
        // still released by the next FreeRecords.
        if (f->Read(record.data, record.dataSize) != record.dataSize) {
            return false;
        }
        remaining -= record.dataSize;
    }
    // Bytes left over after the last level also make the file invalid.
    return remaining == 0;
}
