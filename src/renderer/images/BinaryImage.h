#ifndef TW_RENDERER_BINARYIMAGE_H
#define TW_RENDERER_BINARYIMAGE_H

// The prepared form of an image: its mip chain already converted to the
// storage format (DXT-compressed where the format says so), built from RGBA
// pixels and kept in a ".bimage" cache file per image and usage, so a level
// load is a read and an upload per level.

#include <cstdint>

#include "library/List.h"
#include "library/Str.h"
#include "renderer/Image.h"

class koFile;

const int32_t BIMAGE_MAGIC = 0x0A4D4942;

// The cache file header, in host byte order; stored big-endian in 36 bytes.
struct binaryImageHeader_t {
    int64_t sourceTimestamp;
    int32_t magic;
    int32_t textureType;
    int32_t format;
    int32_t colorFormat;
    int32_t width;
    int32_t height;
    int32_t numLevels;
};

const int BIMAGE_HEADER_SIZE = 36;
const int BIMAGE_RECORD_SIZE = 20;

class koBinaryImage {
public:
    // One level of one face; `data` comes from Mem_Alloc and is owned here.
    struct koBinaryImageData {
        int32_t level;
        int32_t face;
        int32_t width;  // the level's size before padding (4 for padded cube blocks)
        int32_t height;
        int32_t dataSize;
        byte* data;
    };

    explicit koBinaryImage(const char* generatedName);
    ~koBinaryImage();
    koBinaryImage(const koBinaryImage&) = delete;
    koBinaryImage& operator=(const koBinaryImage&) = delete;

    // Builds the records of a 2D image; formats the cache cannot hold become
    // RGBA8 and a DXT5 colour format the encoders do not know becomes
    // default, both written back to the caller.
    void Load2DFromMemory(int width, int height, const byte* pixels, int numLevels, textureFormat_t& format,
                          textureColor_t& colorFormat, bool gammaMips);
    // The same from pixels of R_StaticAlloc that it takes and frees: a large
    // picture's load holds no second copy of them.
    void Load2DFromOwnedPixels(int width, int height, byte* pixels, int numLevels, textureFormat_t& format,
                               textureColor_t& colorFormat, bool gammaMips);
    // Builds the records of a cube map from six square faces (+X -X +Y -Y +Z -Z).
    void LoadCubeFromMemory(int size, const byte* faces[6], int numLevels, textureFormat_t& format,
                            bool gammaMips);

    // Writes the cache file under the save path; its timestamp, or
    // TIMESTAMP_NOT_FOUND when it could not be written.
    int64_t WriteGeneratedFile(int64_t sourceTimestamp);
    // Reads the cache file through the search path; its timestamp when it was
    // read and accepted, else TIMESTAMP_NOT_FOUND.
    int64_t LoadFromGeneratedFile(int64_t sourceTimestamp);
    // Reads an open cache file; false for a foreign, stale, truncated or
    // inconsistent one.
    bool LoadFromGeneratedFile(koFile* f, int64_t sourceTimestamp);

    // "generated/images/<name>.bimage" with an image program's parentheses
    // and commas turned into folders, spaces and ')' dropped, lower case.
    static void GetGeneratedFileName(koStr& out, const char* name);
    void MakeGeneratedFileName(koStr& out) const { GetGeneratedFileName(out, name.c_str()); }

    // Cache files whose levels hold more bytes than this are not read.
    void LimitData(int64_t bytes) { dataLimit = bytes; }
    // The bytes of level data the records hold.
    int64_t DataBytes() const;

    void SetName(const char* generatedName) { name = generatedName; }
    const binaryImageHeader_t& GetHeader() const { return header; }
    int NumRecords() const { return records.Num(); }
    const koBinaryImageData& GetRecord(int i) const { return records[i]; }
    void FreeRecords();

    // Bytes one stored level of the format takes; -1 for formats the cache
    // does not hold.
    static int LevelDataSize(textureFormat_t format, int width, int height);

private:
    koBinaryImageData& NewRecord(int level, int face, int width, int height, int dataSize);

    koStr name;
    binaryImageHeader_t header;
    koList<koBinaryImageData> records;
    int64_t dataLimit = INT64_MAX;
};

#endif
