/*
 * Keeps the renderer's images by name and decides when each is loaded and released. Requests are
 * normalised, old names are mapped to new ones, and an image with the same settings is shared
 * instead of created twice. Outside a level load a new file image is loaded at once; between
 * BeginLevelLoad and EndLevelLoad it is only marked, and EndLevelLoad loads what was marked. The
 * list owns the images, and a name index stores positions in it, so images are only appended until
 * Shutdown clears both. Console commands and memory reports read the same list.
 */
#include <algorithm>
#include <vector>

#include "framework/AssetMemory.h"
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Session.h"
#include "library/CmdArgs.h"
#include "library/Heap.h"
#include "library/ReplacingFile.h"
#include "renderer/Image.h"
#include "renderer/MemInfo.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/RenderAlloc.h"
#include "sys/Sys.h"

koCVar image_anisotropy("image_anisotropy", "8", CVF_RENDERER | CVF_STATIC | CVF_ARCHIVE,
                        "texture anisotropy level");
koCVar image_highQualityCompression("image_highQualityCompression", "0", CVF_BOOL,
                                    "Use high quality (slow) compression");
koCVar preLoad_Images("preLoad_Images", "1", CVF_BOOL | CVF_SYSTEM, "preload images during beginlevelload");

namespace {

koImageManager imageManager;

const int MAX_IMAGE_NAME = 255;

struct remap_t {
    const char* from;
    const char* to;
};

// Whole names, compared without regard to case; the first match is taken and its result is not
// mapped again.
const remap_t legacyRemaps[] = {
    {"_menushot", "_currentRender"},
    {"_replay", "_currentRender"},
    {"gfx/guis/loadscreens/generic", "guis/assets/loading/loading"},
    {"gfx/splashscreen", "guis/assets/loading/loading"},
    {"gfx/guis/white", "guis/assets/white"},
    {"gfx/guis/guicursor_arrow", "guis/assets/guicursor_arrow"},
    {"gfx/guis/guicursor_hand", "guis/assets/guicursor_hand"},
    {"gfx/guis/guicursor_menu", "guis/assets/guicursor_menu"},
    {"gfx/guis/scrollbarh", "guis/assets/scrollbarv"},
    {"gfx/guis/scrollbarv", "guis/assets/scrollbarv"},
    {"gfx/guis/scrollbar_thumb", "guis/assets/scrollbar_thumb"},
    {"gfx/guis/scrollbar_right", "guis/assets/scrollbarv_cap"},
    {"gfx/guis/scrollbar_left", "guis/assets/scrollbarv_cap"},
    {"gfx/guis/scrollbar_up", "guis/assets/scrollbarv_cap"},
    {"gfx/guis/scrollbar_down", "guis/assets/scrollbarv_cap"},
};

// Null and the empty name count as requests for the default image, so callers need not test for
// them.
bool IsDefaultName(const char* name) {
    return !name || !name[0] || !koStr::Icmp(name, "default") || !koStr::Icmp(name, "_default");
}

void MediaPrintDefaulted() {
    if (declManager) {
        declManager->MediaPrint("DEFAULTED\n");
    }
}

// Backslashes become slashes; an intrinsic name loses its generated suffix.
void CleanName(koStr& name) {
    // An intrinsic name starts with an underscore: "_scratch#__0001" becomes "_scratch", while
    // "gfx/a#__0001" keeps its ending.
    name.ReplaceChar('\\', '/');
    if (name.Length() && name[0] == '_') {
        const int suffix = name.Find("#__");
        if (suffix >= 0) {
            name.CapLength(suffix);
        }
    }
}

// Names under these folders always take their folder's storage.
textureUsage_t FolderUsage(const koStr& name, textureUsage_t usage) {
    if (!name.Icmpn("fonts", 5) || !name.Icmpn("newfonts", 8)) {
        usage = USAGE_FONT;
    }
    if (!name.Icmpn("lights", 6)) {
        usage = USAGE_LIGHT;
    }
    return usage;
}

bool LoadedAndUncompressed(const koImage* image) {
    return image->IsLoaded() && image->opts.format != FORMAT_DXT1 && image->opts.format != FORMAT_DXT5;
}

// Without an argument, images are reloaded with the flag off; "all" turns it on, and a different
// single argument prints the usage.
void R_ReloadImages_f(const koCmdArgs& args) {
    bool all = false;
    if (args.ArgCount() == 2) {
        if (!koStr::Icmp(args.GetArg(1), "all")) {
            all = true;
        } else {
            common->Printf("USAGE: reloadImages <all>\n");
            return;
        }
    }
    globalImages->ReloadImages(all);
}

void R_ListImages_f(const koCmdArgs& args) {
    globalImages->ListImages(args);
}

}  // namespace

// The rest of the program reaches the one manager through this pointer.
koImageManager* globalImages = &imageManager;

// Rounds up: 300 gives 512, 256 stays 256, and zero or a negative number gives 1. The doubling
// stops at 1 << 30, because the next step would overflow int, so larger numbers get that limit.
int MakePowerOfTwo(int num) {
    int pot = 1;
    while (pot < num && pot < (1 << 30)) {
        pot <<= 1;
    }
    return pot;
}

koImageManager::koImageManager() : images(16) {}

koImageManager::~koImageManager() {
    Shutdown();
}

// Brings spellings of the same image to one key. The order matters: the tables hold names with
// forward slashes and no ".tga", so cleaning comes before the comparison.
void koImageManager::NormalizeAndRemapImageName(koStr& name) {
    name.Replace(".tga", "");
    CleanName(name);
    for (const remap_t& remap : legacyRemaps) {
        if (!name.Icmp(remap.from)) {
            name = remap.to;
            return;
        }
    }
    const char* loadScreens = "gfx/guis/loadscreens/";
    const int prefix = static_cast<int>(strlen(loadScreens));
    // Load screens moved as a folder: "gfx/guis/loadscreens/harbor" becomes
    // "guis/assets/loading/harbor". The bare folder name is left alone.
    if (!name.Icmpn(loadScreens, prefix)) {
        const koStr rest = name.c_str() + prefix;
        if (rest.Length() == 0) {
            return;
        }
        if (!rest.Icmp("generic")) {
            name = "guis/assets/loading/loading";
        } else {
            name = koStr("guis/assets/loading/") + rest;
        }
    }
}

// The intrinsic images are created before the commands that list and reload images can be called.
void koImageManager::Init() {
    images.Resize(1024, 1024);
    CreateIntrinsicImages();
    cmdSystem->AddCommand("reloadImages", R_ReloadImages_f, CMDF_RENDERER, "reloads images");
    cmdSystem->AddCommand("listImages", R_ListImages_f, CMDF_RENDERER, "lists images");
    cmdSystem->AddCommand("combineCubeImages", R_CombineCubeImages_f, CMDF_RENDERER,
                          "combines six images for roq compression");
}

// Gives back the bytes each image holds before deleting it, so the shared asset count falls with
// the images. The index goes too, since its positions would point into an empty list.
void koImageManager::Shutdown() {
    for (int i = 0; i < images.Num(); i++) {
        CountHeldBytes(-images[i]->heldBytes);
        delete images[i];
    }
    images.Clear();
    imageIndex.clear();
    // The named slots are plain pointers to images in the list, just deleted above. A slot added
    // to the class belongs here as well, or it would keep a dangling pointer.
    koImage** slots[] = {&defaultImage,       &flatNormalMap,      &alphaNotchImage,   &whiteImage,
                         &blackImage,         &noFalloffImage,     &fogImage,          &fogEnterImage,
                         &scratchImage,       &scratchImage2,      &accumImage,        &glowScreenImage,
                         &glowCompositeImage, &currentRenderImage, &currentDepthImage, &menuShotImage,
                         &splashScreenImage,  &loadScreenImage,    &cinematicImage,    &ambientNormalMap,
                         &specularTableImage, &normalCubeMapImage, &unusedImage,       &rampImage,
                         &alphaRampImage};
    for (koImage** slot : slots) {
        *slot = nullptr;
    }
}

// Looks through the images of one name, newest first. The same file may exist several times with
// different filter, repeat or usage, and null tells the caller that this combination has not been
// made yet. The name must already be normalised.
koImage* koImageManager::FindMatching(const koStr& normalized, const char* requested, textureFilter_t filter,
                                      textureRepeat_t repeat, textureUsage_t usage,
                                      cubeFiles_t cubeMap) const {
    const std::vector<int>* named = ImagesNamed(normalized.c_str());
    for (size_t n = named != nullptr ? named->size() : 0; n-- > 0;) {
        koImage* image = images[(*named)[n]];
        // Intrinsic images are unique by name, so the requested settings do not matter.
        if (normalized[0] == '_') {
            return image;
        }
        // A name may be a cube map or a flat picture, not both; this is an error even if another
        // image of the name would fit.
        if (image->cubeFiles != cubeMap) {
            common->Error("Image '%s' has been referenced with conflicting cube map states", requested);
        }
        if (image->filter == filter && image->repeat == repeat && image->usage == usage) {
            return image;
        }
    }
    return nullptr;
}

// Finds or creates the image for a file name. During a level load it returns an image that may
// hold no data yet, and its size is not reliable before EndLevelLoad.
koImage* koImageManager::ImageFromFile(const char* requested, textureFilter_t filter, textureRepeat_t repeat,
                                       textureUsage_t usage, cubeFiles_t cubeMap) {
    if (IsDefaultName(requested)) {
        MediaPrintDefaulted();
        return defaultImage;
    }
    koStr name = requested;
    NormalizeAndRemapImageName(name);
    usage = FolderUsage(name, usage);

    koImage* image = FindMatching(name, requested, filter, repeat, usage, cubeMap);
    if (image) {
        // Intrinsic images are returned untouched, without a level mark or a load.
        if (name[0] == '_') {
            return image;
        }
        // The mark makes LoadLevelImages pick the image up, also when BeginLevelLoad purged it and
        // this level asks for it again.
        image->referencedThisLevel = true;
        // An image known from an earlier level may have been purged. Asked for between loads, it
        // has no later loading pass to wait for, so it is loaded now and kept.
        if (!insideLevelLoad && !image->IsLoaded()) {
            image->keepAcrossLevels = true;
            image->ActuallyLoadImage(false);
            if (declManager) {
                declManager->MediaPrint("%ix%i %s (reload for mixed referneces)\n", image->GetUploadWidth(),
                                        image->GetUploadHeight(), image->GetName());
            }
        }
        return image;
    }

    image = AllocImage(name.c_str());
    // The settings must be in place before the load below, which is given no other source for
    // them.
    image->cubeFiles = cubeMap;
    image->usage = usage;
    image->filter = filter;
    image->repeat = repeat;
    image->referencedThisLevel = true;
    if (insideLevelLoad) {
        if (declManager) {
            declManager->MediaPrint("%s\n", image->GetName());
        }
    } else {
        // Images first requested outside a level load, such as those of menus, survive the purge
        // at the next BeginLevelLoad.
        image->keepAcrossLevels = true;
        image->ActuallyLoadImage(false);
        if (declManager) {
            declManager->MediaPrint("%ix%i %s\n", image->GetUploadWidth(), image->GetUploadHeight(),
                                    image->GetName());
        }
    }
    return image;
}

// The lookup of ImageFromFile without its effects: nothing is created, loaded or marked, and null
// means that no image has these settings.
koImage* koImageManager::GetImageWithParameters(const char* requested, textureFilter_t filter,
                                                textureRepeat_t repeat, textureUsage_t usage,
                                                cubeFiles_t cubeMap) const {
    if (IsDefaultName(requested)) {
        MediaPrintDefaulted();
        return defaultImage;
    }
    koStr name = requested;
    NormalizeAndRemapImageName(name);
    usage = FolderUsage(name, usage);
    return FindMatching(name, requested, filter, repeat, usage, cubeMap);
}

koImage* koImageManager::GetImage(const char* requested) const {
    if (IsDefaultName(requested)) {
        MediaPrintDefaulted();
        return defaultImage;
    }
    koStr name = requested;
    NormalizeAndRemapImageName(name);
    // the earliest image of the name
    const std::vector<int>* named = ImagesNamed(name.c_str());
    // Positions are appended in creation order, so the front is the oldest image of the name,
    // whatever its settings.
    return named != nullptr ? images[named->front()] : nullptr;
}

// Makes an image from code instead of a file. The legacy table is not applied, so an image
// generated under an old name such as "_menushot" keeps that name.
koImage* koImageManager::ImageFromFunction(const char* requested, imageGenerator_t generator) {
    koStr name = requested;
    name.Replace(".tga", "");
    CleanName(name);
    const std::vector<int>* named = ImagesNamed(name.c_str());
    if (named != nullptr) {
        koImage* image = images[named->back()];
        // A second generator for the same name only draws a warning; the image keeps the first one
        // and its contents.
        if (image->generator != generator) {
            common->DPrintf("WARNING: reused image %s with mixed generators\n", name.c_str());
        }
        return image;
    }
    koImage* image = AllocImage(name.c_str());
    // Set before the load, which has no other way to learn what to call. It also exempts the image
    // from the level passes, which skip images with a generator.
    image->generator = generator;
    image->keepAcrossLevels = true;
    image->ActuallyLoadImage(false);
    return image;
}

// Finds or creates an image described by options instead of a file. An existing match is returned
// as it is and the options are not applied to it, so a caller that needs another size must see to
// that itself.
koImage* koImageManager::ScratchImage(const char* requested, const koImageOpts* opts, textureFilter_t filter,
                                      textureRepeat_t repeat, textureUsage_t usage) {
    if (!requested || !requested[0]) {
        common->FatalError("koImageManager::ScratchImage called with empty name");
    }
    if (!opts) {
        common->FatalError("koImageManager::ScratchImage called with NULL imgOpts");
    }
    koStr name = requested;
    CleanName(name);
    const std::vector<int>* named = ImagesNamed(name.c_str());
    for (size_t n = named != nullptr ? named->size() : 0; n-- > 0;) {
        koImage* image = images[(*named)[n]];
        if (name[0] == '_') {
            return image;
        }
        if (image->filter == filter && image->repeat == repeat && image->usage == usage) {
            image->keepAcrossLevels = true;
            image->referencedThisLevel = true;
            return image;
        }
    }
    koImage* image = AllocImage(name.c_str());
    // Cube maps are clamped whatever was asked for.
    image->AllocImage(*opts, filter, opts->textureType == TYPE_CUBE ? REPEAT_CLAMP : repeat);
    return image;
}

// The index stores the position, not the pointer, and lookups depend on the position staying
// valid: taking an image out of the middle of the list would redirect the names behind it.
koImage* koImageManager::AllocImage(const char* name) {
    koImage* image = AllocStandaloneImage(name);
    const int index = images.Append(image);
    imageIndex[image->name.c_str()].push_back(index);
    return image;
}

// The returned list belongs to the index, and null means that the name is unknown. A list that is
// found has at least one entry, so callers may use its front and back without a test.
const std::vector<int>* koImageManager::ImagesNamed(const char* name) const {
    const auto it = imageIndex.find(name);
    return it != imageIndex.end() ? &it->second : nullptr;
}

// The image is not entered in the list, so Shutdown, purging, reloading and the reports do not
// reach it. A caller that does not append it has to delete it.
koImage* koImageManager::AllocStandaloneImage(const char* name) {
    if (strlen(name) > MAX_IMAGE_NAME) {
        common->Error("koImageManager::AllocImage: \"%s\" is too long\n", name);
    }
    koImage* image = new koImage(name);
    image->owner = this;
    return image;
}

// Texture memory counts once in what all loaded assets hold, as the images
// hold it: a level of real game data holds most of the shared bound in
// textures alone, and the driver's copy lives in video memory.
int64_t koImageManager::ImageBytesLeft() const {
    // An overrun counts as nothing left: with a limit of 100 and 130 held the result is 0, not
    // -30. The smaller of this and the shared remainder applies.
    const int64_t left = imageBytesHeld < maxImageBytes ? maxImageBytes - imageBytesHeld : 0;
    const int64_t shared = koAssetMemory::Left();
    return left < shared ? left : shared;
}

// A negative count gives bytes back. The own total and the shared one change together here, which
// keeps them in step.
void koImageManager::CountHeldBytes(int64_t bytes) {
    imageBytesHeld += bytes;
    koAssetMemory::Count(bytes);
}

void koImageManager::PurgeAllImages() {
    for (int i = 0; i < images.Num(); i++) {
        // Persistent images keep their data, and purged ones stay in the list and can be loaded
        // again.
        if (!images[i]->opts.persistent) {
            images[i]->PurgeImage();
        }
    }
}

void koImageManager::ReloadImages(bool all) {
    for (int i = 0; i < images.Num(); i++) {
        images[i]->Reload(all);
    }
}

// Opens the phase in which ImageFromFile only marks images. What the last level loaded is purged
// now, before the new level's needs are known, and images loaded outside a level load stay.
void koImageManager::BeginLevelLoad() {
    insideLevelLoad = true;
    cacheBytesWritten = 0;
    for (int i = 0; i < images.Num(); i++) {
        koImage* image = images[i];
        // Generated images belong to no level: they are neither purged nor marked.
        if (image->generator) {
            continue;
        }
        if (image->IsLoaded() && !image->keepAcrossLevels) {
            image->PurgeImage();
        }
        // Clearing the marks makes the coming requests alone decide what LoadLevelImages loads.
        image->referencedThisLevel = false;
    }
}

// Applies the same test as LoadLevelImages, so before that call it tells how many images it will
// go through.
int koImageManager::CountPendingLevelLoads() const {
    int count = 0;
    for (int i = 0; i < images.Num(); i++) {
        const koImage* image = images[i];
        if (!image->generator && image->referencedThisLevel && !image->IsLoaded()) {
            count++;
        }
    }
    return count;
}

// Loads the marked images that hold no data. The result counts attempts, and the loading queue
// advances by one for each, so progress reaches its end even if a file fails to load.
int koImageManager::LoadLevelImages(bool) {
    int loaded = 0;
    for (int i = 0; i < images.Num(); i++) {
        koImage* image = images[i];
        if (image->generator || !image->referencedThisLevel || image->IsLoaded()) {
            continue;
        }
        image->ActuallyLoadImage(false);
        loaded++;
        if (session) {
            session->AdvanceLoadingAssetQueue(1);
        }
    }
    return loaded;
}

void koImageManager::EndLevelLoad() {
    // Cleared before loading, so an image requested while others are being loaded is loaded at
    // once instead of being left marked.
    insideLevelLoad = false;
    common->Printf("----- koImageManager::EndLevelLoad -----\n");
    const int start = Sys_Milliseconds();
    const int loaded = LoadLevelImages(true);
    const int end = Sys_Milliseconds();
    common->Printf("%5i images loaded in %5.1f seconds\n", loaded, (end - start) * 0.001);
    common->Printf("----------------------------------------\n");
}

// Matches anywhere in the lower-cased name, so an image program that mentions such a path is
// excluded too. The slash before "loadscreens" means that a name starting with that folder does
// not match.
bool koImageManager::ExcludePreloadImage(const char* name) const {
    koStr lower = name;
    lower.ToLower();
    return lower.Find("newfonts/") >= 0 || lower.Find("generated/swf/") >= 0 ||
           lower.Find("/loadscreens/") >= 0;
}

// Writes a report of the images, largest first, and stores the total in mi. If the file cannot be
// opened, mi stays unchanged.
void koImageManager::PrintMemInfo(MemInfo_t* mi) {
    // Mends a fault: written in place, a failed write (a full disk) left a cut
    // file; the last whole one stays instead.
    koReplacingFile out((mi->filebase + "_images.txt").c_str(), "fs_savepath");
    koFile* f = out.File();
    if (!f) {
        return;
    }
    const int count = images.Num();
    // Positions are sorted in place of the images, whose order the name index depends on. Sizes
    // 10, 40, 20 turn the order 0, 1, 2 into 1, 2, 0.
    std::vector<int> order(count);
    std::vector<int> sizes(count);
    for (int i = 0; i < count; i++) {
        order[i] = i;
        sizes[i] = images[i]->StorageSize();
    }
    for (int i = 0; i < count; i++) {
        for (int j = i + 1; j < count; j++) {
            if (sizes[order[j]] > sizes[order[i]]) {
                std::swap(order[i], order[j]);
            }
        }
    }
    int64_t total = 0;
    for (int i = 0; i < count; i++) {
        const koImage* image = images[order[i]];
        total += sizes[order[i]];
        f->Printf("%s %3i %s\n", koStr::FormatNumber(sizes[order[i]]).c_str(), image->refCount,
                  image->GetName());
    }
    mi->imageAssetsTotal = total;
    f->Printf("\nTotal image bytes allocated: %s\n", koStr::FormatNumber(static_cast<int>(total)).c_str());
    // The report replaces the old file only here, after the last line has been written.
    out.Commit();
}

// Prints the images an option selects. Without an option, and for both sorted modes, these are the
// loaded ones; more than one option or an unknown one prints the usage.
void koImageManager::ListImages(const koCmdArgs& args) const {
    const char* header = "       -w-- -h-- filt -fmt-- wrap  size --name-------\n";
    enum {
        LIST_BAD_OPTION = -1,
        LIST_ALL,
        LIST_UNCOMPRESSED,
        LIST_SORTED,
        LIST_NAMESORT,
        LIST_UNLOADED,
        LIST_DUPLICATED
    } mode = LIST_ALL;
    if (args.ArgCount() == 2) {
        const char* option = args.GetArg(1);
        if (!koStr::Icmp(option, "uncompressed")) {
            mode = LIST_UNCOMPRESSED;
        } else if (!koStr::Icmp(option, "sorted") || !koStr::Icmp(option, "oversized")) {
            mode = LIST_SORTED;
        } else if (!koStr::Icmp(option, "namesort")) {
            mode = LIST_NAMESORT;
        } else if (!koStr::Icmp(option, "unloaded")) {
            mode = LIST_UNLOADED;
        } else if (!koStr::Icmp(option, "duplicated")) {
            mode = LIST_DUPLICATED;
        } else {
            mode = LIST_BAD_OPTION;
        }
    }
    if (args.ArgCount() > 2 || mode == LIST_BAD_OPTION) {
        common->Printf("usage: listImages [ sorted | namesort | unloaded | duplicated | showOverSized ]\n");
        return;
    }

    common->Printf("\n%s", header);
    // Size and position are taken once, so sorting does not ask for the size at every comparison
    // and the printed number is still the place in the manager's list.
    struct entry_t {
        const koImage* image;
        int size;
        int index;
    };
    std::vector<entry_t> listed;
    for (int i = 0; i < images.Num(); i++) {
        const koImage* image = images[i];
        bool take = false;
        switch (mode) {
            case LIST_UNLOADED:
                take = !image->IsLoaded();
                break;
            case LIST_UNCOMPRESSED:
                take = LoadedAndUncompressed(image);
                break;
            case LIST_DUPLICATED:
                if (image->IsLoaded()) {
                    // Compares with later images only, so the last of a group is not listed: for
                    // the names a, b, a it shows the first a. Names that differ only in case count
                    // as equal.
                    for (int j = i + 1; j < images.Num() && !take; j++) {
                        take = !image->name.Icmp(images[j]->GetName());
                    }
                }
                break;
            default:
                take = image->IsLoaded();
                break;
        }
        if (take) {
            listed.push_back({image, image->StorageSize(), i});
        }
    }

    int64_t total = 0;
    for (const entry_t& e : listed) {
        total += e.size;
    }
    if (mode == LIST_SORTED) {
        // Equal sizes fall back to the name, which gives them a definite order. The size test must
        // come first and be strict, as std::sort requires.
        std::sort(listed.begin(), listed.end(), [](const entry_t& a, const entry_t& b) {
            if (a.size != b.size) {
                return a.size > b.size;
            }
            return koStr::Icmp(a.image->GetName(), b.image->GetName()) < 0;
        });
    } else if (mode == LIST_NAMESORT) {
        // The stable sort keeps images of the same name in creation order.
        std::stable_sort(listed.begin(), listed.end(), [](const entry_t& a, const entry_t& b) {
            return koStr::Icmp(a.image->GetName(), b.image->GetName()) < 0;
        });
    }
    const bool sorted = mode == LIST_SORTED || mode == LIST_NAMESORT;
    const double toMegs = 1.0 / (1024.0 * 1024.0);
    int64_t running = 0;
    for (size_t i = 0; i < listed.size(); i++) {
        common->Printf("%4i:", listed[i].index);
        listed[i].image->Print();
        running += listed[i].size;
        // In the sorted modes a subtotal follows every tenth row; by size, it shows how much the
        // largest images hold together.
        if (sorted && (i + 1) % 10 == 0) {
            common->Printf("-------- %5.1f of %5.1f megs --------\n", running * toMegs, total * toMegs);
        }
    }
    common->Printf("%s", header);
    common->Printf(" %i images (%i total)\n", static_cast<int>(listed.size()), images.Num());
    common->Printf(" %5.1f total megabytes of images\n\n\n", total * toMegs);
}
