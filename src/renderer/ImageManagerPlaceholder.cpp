// Replaced by the image manager.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "renderer/Image.h"

namespace {

// An image record with a fixed size that loads nothing.
class koImagePlaceholder : public koImage {
public:
    // Only counts the call, which lets a caller see that a reload was asked for.
    void Reload(bool) override { reloads++; }
    int reloads = 0;
};

// Hands out image records without loading pixels. A record is made on the first request for a
// combination of name, filter, repeat and usage, and it lives as long as the manager.
class koImageManagerPlaceholder : public koImageManager {
public:
    koImageManagerPlaceholder() {
        defaultImage = Make("_default", FILTER_DEFAULT, REPEAT_WRAP, USAGE_DEFAULT, CUBE_NONE);
        currentRenderImage = Make("_currentRender", FILTER_LINEAR, REPEAT_CLAMP, USAGE_DEFAULT, CUBE_NONE);
    }

    koImage* ImageFromFile(const char* name, textureFilter_t filter, textureRepeat_t repeat,
                           textureUsage_t usage, cubeFiles_t cubeMap) override {
        if (!name || !name[0] || !koStr::Icmp(name, "default") || !koStr::Icmp(name, "_default")) {
            return defaultImage;
        }
        // One name can have several records, one for each filter, repeat and usage it was
        // requested with, so the whole range of equal keys is searched.
        const auto range = byName.equal_range(Key(name));
        for (auto it = range.first; it != range.second; ++it) {
            koImage* image = it->second;
            if (image->filter == filter && image->repeat == repeat && image->usage == usage) {
                return image;
            }
        }
        // Reached when the sampling or usage differs from the built-in record. The request still
        // gets that one image, so a second "_currentRender" is never made.
        if (!koStr::Icmp(name, "_currentRender")) {
            return currentRenderImage;
        }
        return Make(name, filter, repeat, usage, cubeMap);
    }

    koImage* GetImage(const char* name) const override {
        const auto it = byName.find(Key(name));
        return it == byName.end() ? nullptr : it->second;
    }

private:
    // images owns the record and byName only points to it. Each record has its own heap
    // allocation, so pointers already handed out stay valid when the vector grows.
    koImage* Make(const char* name, textureFilter_t filter, textureRepeat_t repeat, textureUsage_t usage,
                  cubeFiles_t cubeMap) {
        images.push_back(std::make_unique<koImagePlaceholder>());
        koImage* image = images.back().get();
        image->imgName = name;
        image->filter = filter;
        image->repeat = repeat;
        image->usage = usage;
        image->cubeFiles = cubeMap;
        image->uploadWidth = 64;
        image->uploadHeight = 64;
        byName.emplace(Key(name), image);
        return image;
    }

    // Both storing and searching go through this lower-casing, which makes names case-insensitive.
    // The name must not be null.
    static std::string Key(const char* name) {
        std::string key(name);
        for (char& c : key) {
            c = static_cast<char>(koStr::ToLower(c));
        }
        return key;
    }

    std::vector<std::unique_ptr<koImage>> images;
    std::multimap<std::string, koImage*> byName;
};

koImageManagerPlaceholder imageManagerPlaceholder;

}  // namespace

koImageManager* globalImages = &imageManagerPlaceholder;

// Doubles from 1 until num is reached, so 100 gives 128 and 128 stays 128. The cap at 1 << 30
// keeps the shift from overflowing an int; larger requests get 1 << 30.
int MakePowerOfTwo(int num) {
    int pot = 1;
    while (pot < num && pot < (1 << 30)) {
        pot <<= 1;
    }
    return pot;
}
