/*
 * Finds, creates and lists declarations by type and name. Each type has a list that owns its
 * declarations and a hash index from names to positions in that list, so an entry must keep its
 * position once added. Init registers the types and then the folders, whose files are loaded at
 * once; FindType later parses a declaration when it is first asked for. A name without a
 * definition can become an implicit declaration, counted against a shared memory bound.
 * BeginLevelLoad purges what isn't marked to be kept, and the next look-up parses it again.
 */
#include "framework/DeclManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/AssetMemory.h"
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DeclAF.h"
#include "framework/DeclEntityDef.h"
#include "framework/DeclFX.h"
#include "framework/DeclHuffman.h"
#include "framework/DeclLipSync.h"
#include "framework/DeclManagerLocal.h"
#include "framework/DeclMatType.h"
#include "framework/DeclParticle.h"
#include "framework/DeclPlayback.h"
#include "framework/DeclPlayerModel.h"
#include "framework/DeclSkin.h"
#include "framework/DeclTable.h"
#include "framework/DeclVantorBeam.h"
#include "framework/File.h"
#include "framework/FileList.h"
#include "framework/FileSystem.h"
#include "library/Checksum.h"
#include "library/CmdArgs.h"
#include "library/Heap.h"
#include "library/Lexer.h"
#include "library/Lib.h"
#include "library/NameHash.h"
#include "library/geometry/MapFile.h"
#include "sound/SoundSystem.h"

// Any change to the shared lexer options stops the build here, since it would change how the
// existing declaration texts are read.
static_assert(declLexerOptions == (LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES |
                                   LEXOPT_PATH_NAMES | LEXOPT_MULTICHAR_LITERALS | LEXOPT_BACKSLASH_CONCAT),
              "declaration lexer options");

koCVar decl_show("decl_show", "0", CVF_SYSTEM, "set to 1 to print parses, 2 to also print references", 0, 2,
                 koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar decl_warnOnOverride("decl_warnOnOverride", "0", CVF_SYSTEM,
                           "warn when a decl definition is overridden by another");

koDeclManagerLocal declManagerLocal;
koDeclManager* declManager = &declManagerLocal;

namespace {

// Buffer size for canonical names, so a name longer than 1023 characters is cut.
constexpr int MAX_NAME_LENGTH = 1024;
// Folder trees deeper than this are taken for link loops.
constexpr int MAX_FOLDER_DEPTH = 64;
// Texts are printed in pieces below the console's line limit.
constexpr int PRINT_PIECE = 2048;

// Completion words for the list commands, ended by a null pointer. ListType tests only for "all"
// and "ever"; anything else, or no word, acts as "current".
const char* listDeclStrings[] = {"current", "all", "ever", nullptr};

// Tells whether a number may index the per-type arrays. It doesn't tell whether the type is
// registered; GetTypeInfo answers that.
bool IsInRange(declType_t type) {
    return type >= 0 && type < DECL_MAX_TYPES;
}

// A text of 5000 characters goes out as pieces of 2048, 2048 and 904. Each is passed as an
// argument to "%s", so percent signs in a declaration aren't read as formats.
void PrintLongText(const char* text) {
    char piece[PRINT_PIECE + 1];
    const int length = static_cast<int>(std::strlen(text));
    for (int start = 0; start < length; start += PRINT_PIECE) {
        const int n = length - start < PRINT_PIECE ? length - start : PRINT_PIECE;
        std::memcpy(piece, text + start, n);
        piece[n] = '\0';
        common->Printf("%s", piece);
    }
}

void ListDecls_f(const koCmdArgs&) {
    declManagerLocal.ListDecls();
}

// Without the word "all" the reload isn't forced.
void ReloadDecls_f(const koCmdArgs& args) {
    declManagerLocal.ReloadDecls(!koStr::Icmp(args.GetArg(1), "all"));
}

void TouchDecl_f(const koCmdArgs& args) {
    declManagerLocal.Touch(args);
}

// The type is a template argument because a console command gets only its arguments: each instance
// is a plain function with its type built in.
template <int type>
void ListType_f(const koCmdArgs& args) {
    declManager->ListType(args, static_cast<declType_t>(type));
}

template <int type>
void PrintType_f(const koCmdArgs& args) {
    declManager->PrintType(args, static_cast<declType_t>(type));
}

// The word an unregistered type goes by in the print commands' answer: the
// types only a game module registers by their command's name, others by number.
koStr UnregisteredTypeWord(declType_t type) {
    switch (type) {
        case DECL_PDA:
            return "PDA";
        case DECL_EMAIL:
            return "Email";
        case DECL_VIDEO:
            return "Video";
        case DECL_AUDIO:
            return "Audio";
        default:
            return koStr(static_cast<int>(type));
    }
}

}  // namespace

namespace {
// Default for the hook below, so that Init can call it without a null test.
void NoUpperTypes(koDeclManager&) {}
}  // namespace

// Has to be set before Init, which calls it after registering its own types and before it loads
// any folder. Types added later would miss the files loaded there.
void (*declRegisterUpperTypes)(koDeclManager& manager) = NoUpperTypes;

koDeclManagerLocal::koDeclManagerLocal() : printIndent(0), insideLevelLoad(false) {}

// Shutdown leaves the guides alone, so they are freed here.
koDeclManagerLocal::~koDeclManagerLocal() {
    Shutdown();
    FreeGuides();
}

// Called through the hook that Init sets in koMapFile. The result is dropped: the look-up itself
// creates the material if needed, parses it and marks it as referenced.
void DeclManager_MapFileMaterial(const char* name) {
    declManager->FindMaterial(name, true);
}

// The order matters. The Huffman code comes first because texts are compressed as they are stored,
// and the types come before the folders because registering a folder loads its files, while
// looking up a name of an unregistered type is fatal.
void koDeclManagerLocal::Init() {
    common->Printf("----- Initializing Decls -----\n");
    koMapFile::materialLookup = DeclManager_MapFileMaterial;

    SetupHuffman();
    ParseGuides();

    // Materials, sound shaders and effects belong to the floors above, which
    // register them through declRegisterUpperTypes after these. A type's
    // number, not the order of registration, places it.
    RegisterDeclType("table", DECL_TABLE, DeclAllocator<koDeclTable>);
    RegisterDeclType("skin", DECL_SKIN, DeclAllocator<koDeclSkin>);
    RegisterDeclType("entityDef", DECL_ENTITYDEF, DeclAllocator<koDeclEntityDef>);
    // Shares the entityDef class but has its own number, so its names live in a separate list and
    // can't clash with entityDef names.
    RegisterDeclType("mapDef", DECL_MAPDEF, DeclAllocator<koDeclEntityDef>);
    RegisterDeclType("export", DECL_EXPORT, DeclAllocator<koDecl>);
    RegisterDeclType("materialType", DECL_MATERIALTYPE, DeclAllocator<wyDeclMatType>);
    RegisterDeclType("lipSync", DECL_LIPSYNC, DeclAllocator<wyDeclLipSync>);
    RegisterDeclType("playback", DECL_PLAYBACK, DeclAllocator<wyDeclPlayback>);
    RegisterDeclType("playerModel", DECL_PLAYERMODEL, DeclAllocator<wyDeclPlayerModel>);
    RegisterDeclType("fx", DECL_FX, DeclAllocator<koDeclFX>);
    RegisterDeclType("particle", DECL_PARTICLE, DeclAllocator<koDeclParticle>);
    RegisterDeclType("beam", DECL_BEAM, DeclAllocator<guDeclBeam>);
    RegisterDeclType("articulatedFigure", DECL_AF, DeclAllocator<koDeclAF>);
    declRegisterUpperTypes(*this);

    // Each call searches the folder tree and loads what it finds before returning.
    // "materials/types" lies inside the "materials" tree; the differing extensions keep the two
    // sets of files apart.
    RegisterDeclFolder("materials", ".mtr", DECL_MATERIAL);
    RegisterDeclFolder("skins", ".skin", DECL_SKIN);
    RegisterDeclFolder("sound", ".sndshd", DECL_SOUND);
    RegisterDeclFolder("materials/types", ".mtt", DECL_MATERIALTYPE);
    RegisterDeclFolder("lipsync", ".lipsync", DECL_LIPSYNC);
    RegisterDeclFolder("playbacks", ".playback", DECL_PLAYBACK);
    RegisterDeclFolder("effects", ".fx", DECL_EFFECT);
    RegisterDeclFolder("beams", ".beam", DECL_BEAM);

    cmdSystem->AddCommand("listDecls", ListDecls_f, CMDF_SYSTEM, "lists all decls");
    cmdSystem->AddCommand("reloadDecls", ReloadDecls_f, CMDF_SYSTEM, "reloads decls");
    cmdSystem->AddCommand("touch", TouchDecl_f, CMDF_SYSTEM, "touches a decl");

    // The list commands complete the filter word, while the print commands below complete the
    // names of declarations of their type.
    argCompletion_t listWords = koCmdSystem::ArgCompletion_String<listDeclStrings>;
    cmdSystem->AddCommand("listTables", ListType_f<DECL_TABLE>, CMDF_SYSTEM, "lists tables", listWords);
    cmdSystem->AddCommand("listMaterials", ListType_f<DECL_MATERIAL>, CMDF_SYSTEM, "lists materials",
                          listWords);
    cmdSystem->AddCommand("listSkins", ListType_f<DECL_SKIN>, CMDF_SYSTEM, "lists skins", listWords);
    cmdSystem->AddCommand("listSoundShaders", ListType_f<DECL_SOUND>, CMDF_SYSTEM, "lists sound shaders",
                          listWords);
    cmdSystem->AddCommand("listEntityDefs", ListType_f<DECL_ENTITYDEF>, CMDF_SYSTEM, "lists entity defs",
                          listWords);
    cmdSystem->AddCommand("listFX", ListType_f<DECL_FX>, CMDF_SYSTEM, "lists FX systems", listWords);
    cmdSystem->AddCommand("listParticles", ListType_f<DECL_PARTICLE>, CMDF_SYSTEM, "lists particle systems",
                          listWords);
    cmdSystem->AddCommand("listBeams", ListType_f<DECL_BEAM>, CMDF_SYSTEM, "lists beam systems", listWords);
    cmdSystem->AddCommand("listAF", ListType_f<DECL_AF>, CMDF_SYSTEM, "lists articulated figures", listWords);

    cmdSystem->AddCommand("printTable", PrintType_f<DECL_TABLE>, CMDF_SYSTEM, "prints a table",
                          koCmdSystem::ArgCompletion_Decl<DECL_TABLE>);
    cmdSystem->AddCommand("printMaterial", PrintType_f<DECL_MATERIAL>, CMDF_SYSTEM, "prints a material",
                          koCmdSystem::ArgCompletion_Decl<DECL_MATERIAL>);
    cmdSystem->AddCommand("printSkin", PrintType_f<DECL_SKIN>, CMDF_SYSTEM, "prints a skin",
                          koCmdSystem::ArgCompletion_Decl<DECL_SKIN>);
    cmdSystem->AddCommand("printSoundShader", PrintType_f<DECL_SOUND>, CMDF_SYSTEM, "prints a sound shader",
                          koCmdSystem::ArgCompletion_Decl<DECL_SOUND>);
    cmdSystem->AddCommand("printEntityDef", PrintType_f<DECL_ENTITYDEF>, CMDF_SYSTEM, "prints an entity def",
                          koCmdSystem::ArgCompletion_Decl<DECL_ENTITYDEF>);
    cmdSystem->AddCommand("printFX", PrintType_f<DECL_FX>, CMDF_SYSTEM, "prints an FX system",
                          koCmdSystem::ArgCompletion_Decl<DECL_FX>);
    cmdSystem->AddCommand("printParticle", PrintType_f<DECL_PARTICLE>, CMDF_SYSTEM,
                          "prints a particle system", koCmdSystem::ArgCompletion_Decl<DECL_PARTICLE>);
    cmdSystem->AddCommand("printAF", PrintType_f<DECL_AF>, CMDF_SYSTEM, "prints an articulated figure",
                          koCmdSystem::ArgCompletion_Decl<DECL_AF>);
    // Init itself doesn't register these four types. Until something else does, PrintType answers
    // with a message that names the type.
    cmdSystem->AddCommand("printPDA", PrintType_f<DECL_PDA>, CMDF_SYSTEM, "prints an PDA",
                          koCmdSystem::ArgCompletion_Decl<DECL_PDA>);
    cmdSystem->AddCommand("printEmail", PrintType_f<DECL_EMAIL>, CMDF_SYSTEM, "prints an Email",
                          koCmdSystem::ArgCompletion_Decl<DECL_EMAIL>);
    cmdSystem->AddCommand("printVideo", PrintType_f<DECL_VIDEO>, CMDF_SYSTEM, "prints an Video",
                          koCmdSystem::ArgCompletion_Decl<DECL_VIDEO>);
    cmdSystem->AddCommand("printAudio", PrintType_f<DECL_AUDIO>, CMDF_SYSTEM, "prints a Audio",
                          koCmdSystem::ArgCompletion_Decl<DECL_AUDIO>);

    cmdSystem->AddCommand("listHuffmanFrequencies", ListHuffmanFrequencies_f, CMDF_SYSTEM,
                          "lists decl text character frequencies");

    common->Printf("------------------------------\n");
}

void koDeclManagerLocal::Shutdown() {
    // Unhooked first, so that a map read from now on doesn't reach a manager whose lists are being
    // emptied.
    koMapFile::materialLookup = nullptr;
    for (int i = 0; i < DECL_MAX_TYPES; i++) {
        for (int j = 0; j < declLists[i].Num(); j++) {
            koDeclLocal* decl = declLists[i][j];
            if (decl->handle != nullptr) {
                // The handle frees its parsed data before it is deleted, and the body goes last
                // because the handle points back to it.
                decl->handle->FreeData();
                delete decl->handle;
                decl->handle = nullptr;
            }
            // Takes the text out of the memory counts; deleting the body alone isn't relied on for
            // that.
            decl->FreeText();
            delete decl;
        }
        // List and index are emptied together, since the index holds positions in the list.
        declLists[i].Clear();
        nameIndexes[i].Free();
    }
    files.DeleteContents(true);
    fileIndex.Free();
    // The implicit file is a member and not an entry of files, so DeleteContents doesn't touch it.
    // Its list head would otherwise keep pointing at deleted declarations.
    implicitFile.firstDecl = nullptr;
    // Gives back in one sum what FindTypeWithoutParsing counted name by name.
    koAssetMemory::Count(-implicitDeclBytes);
    implicitDeclBytes = 0;
    numFileDecls = 0;
    typeInfos.DeleteContents(true);
    folderInfos.DeleteContents(true);
    ShutdownHuffman();
}

void koDeclManagerLocal::Reload(bool force) {
    const koFolderScan scan;
    for (int i = 0; i < files.Num(); i++) {
        files[i]->Reload(force);
    }
}

// Compares without regard to case. A name that isn't among the loaded files does nothing.
void koDeclManagerLocal::ReloadFile(const char* filename, bool force) {
    for (int i = 0; i < files.Num(); i++) {
        if (!files[i]->fileName.Icmp(filename)) {
            files[i]->Reload(force);
        }
    }
}

void koDeclManagerLocal::ReloadDecls(bool all) {
    common->Printf(all ? "reloading all decl files:\n" : "reloading changed decl files:\n");
    // The sound system may not exist yet, so both calls are guarded. Sound is muted for as long as
    // declarations are being replaced.
    if (soundSystem != nullptr) {
        soundSystem->SetMute(true);
    }
    Reload(all);
    if (soundSystem != nullptr) {
        soundSystem->SetMute(false);
    }
}

// The flag is set before the purge and lasts until EndLevelLoad. While it is set, a new implicit
// declaration isn't marked to be kept, and FindType clears that mark on what it returns, so these
// can be purged at the next load.
void koDeclManagerLocal::BeginLevelLoad() {
    insideLevelLoad = true;
    // Lets the warning about the memory bound appear once more for the new level.
    implicitBoundSaid = false;
    for (int i = 0; i < DECL_MAX_TYPES; i++) {
        for (int j = 0; j < declLists[i].Num(); j++) {
            declLists[i][j]->Purge();
        }
    }
}

void koDeclManagerLocal::EndLevelLoad() {
    insideLevelLoad = false;
}

// The first registration of a number wins; a second one only warns and changes nothing.
void koDeclManagerLocal::RegisterDeclType(const char* typeName, declType_t type, declAllocator_t allocator) {
    if (type < typeInfos.Num() && type >= 0 && typeInfos[type] != nullptr) {
        common->Warning("koDeclManager::RegisterDeclType: type '%s' already exists", typeName);
        return;
    }
    // Mends a fault: a number past the per-type lists (the game module may
    // pass any) wrote past their end.
    if (!IsInRange(type)) {
        common->Warning("koDeclManager::RegisterDeclType: bad type %i for '%s'", type, typeName);
        return;
    }
    koDeclTypeInfo* info = new koDeclTypeInfo;
    info->typeName = typeName;
    info->type = type;
    info->allocator = allocator;
    // The list is indexed by type number and may have gaps: registering number 12 in an empty list
    // appends 13 null entries, 0 to 12, and then fills the last. Code that walks typeInfos
    // therefore has to test for null.
    while (typeInfos.Num() <= type) {
        typeInfos.Append(nullptr);
    }
    typeInfos[type] = info;
}

// Folder and extension together identify an entry, compared without regard to case. Registering a
// known pair adds no entry and keeps the first default type, but still searches the folder and
// loads its files again.
void koDeclManagerLocal::RegisterDeclFolder(const char* folder, const char* extension,
                                            declType_t defaultType) {
    koDeclFolderInfo* folderInfo = nullptr;
    for (int i = 0; i < folderInfos.Num(); i++) {
        if (!folderInfos[i]->folder.Icmp(folder) && !folderInfos[i]->extension.Icmp(extension)) {
            folderInfo = folderInfos[i];
            break;
        }
    }
    if (folderInfo == nullptr) {
        folderInfo = new koDeclFolderInfo;
        folderInfo->folder = folder;
        folderInfo->extension = extension;
        folderInfo->defaultType = defaultType;
        folderInfos.Append(folderInfo);
    }

    const koFolderScan scan;
    koList<koStr> fileNames;
    RegisterDeclSubFolder(folder, extension, fileNames);

    for (int i = 0; i < fileNames.Num(); i++) {
        // A file that is already known is loaded again through its existing object, since
        // declarations point to it. A new one is entered in the index before its load.
        koDeclFile* file = FindFile(fileNames[i].c_str());
        if (file == nullptr) {
            file = new koDeclFile(fileNames[i].c_str(), folderInfo->defaultType);
            AddFile(file);
        }
        file->LoadAndParse();
    }
}

namespace {

// Appends the files of the folder itself, then goes down into each subfolder, so a file directly
// in "skins" comes before one in "skins/monsters". The list results are relative to the folder,
// which is why it is put in front.
void GatherFolder(const char* folder, const char* extension, koList<koStr>& list, int depth) {
    koFileList* fileList = fileSystem->ListFiles(folder, extension, true);
    if (fileList != nullptr) {
        for (int i = 0; i < fileList->GetNumFiles(); i++) {
            list.Append(va("%s/%s", folder, fileList->GetFile(i)));
        }
        fileSystem->FreeFileList(fileList);
    }
    // The files at depth 64 are still gathered; only the step further down is dropped.
    if (depth >= MAX_FOLDER_DEPTH) {
        return;
    }
    koFileList* folders = fileSystem->ListFiles(folder, "/", true);
    if (folders != nullptr) {
        for (int i = 0; i < folders->GetNumFiles(); i++) {
            const char* sub = folders->GetFile(i);
            // The entries "." and ".." would lead back into this folder or its parent and gather
            // files again.
            if (sub[0] == '\0' || !koStr::Cmp(sub, ".") || !koStr::Cmp(sub, "..")) {
                continue;
            }
            // Copied into its own string because the recursion formats further paths with va while
            // this one is in use.
            const koStr path = va("%s/%s", folder, sub);
            GatherFolder(path.c_str(), extension, list, depth + 1);
        }
        fileSystem->FreeFileList(folders);
    }
}

}  // namespace

void koDeclManagerLocal::RegisterDeclSubFolder(const char* folder, const char* extension,
                                               koList<koStr>& list) {
    GatherFolder(folder, extension, list, 0);
}

// Brings a name into the form declarations are stored under: forward slashes, lower case, no
// extension. "Textures\Base\Wall.tga" becomes "textures/base/wall". The cut is made at the last
// dot, wherever it stands in the name. At most maxLength - 1 characters are read, and the result
// is NUL ended whenever maxLength is positive.
void koDeclManagerLocal::MakeNameCanonical(const char* name, char* result, int maxLength) {
    if (maxLength <= 0) {
        return;
    }
    int lastDot = -1;
    int i = 0;
    for (; i < maxLength - 1 && name[i] != '\0'; i++) {
        char c = name[i];
        if (c == '\\') {
            c = '/';
        } else {
            // An entry of 0 in the table means there is no mapping, and the byte is kept. Writing
            // the 0 would end the name early.
            const unsigned char lower = koStr::lowerCaseCharacter[static_cast<unsigned char>(c)];
            if (lower != 0) {
                c = static_cast<char>(lower);
            }
        }
        if (c == '.') {
            lastDot = i;
        }
        result[i] = c;
    }
    result[lastDot >= 0 ? lastDot : i] = '\0';
}

// Weights each character by its position, so the order counts: "ab" gives 97 * 119 + 98 * 120 =
// 23303 and "ba" gives 23302. Characters without a lower-case entry are added as signed values, so
// bytes from 128 up lower the sum. Different names can share a key; the look-ups here go through
// koDeclNameIndex::Hash instead.
int koDeclManagerLocal::NameKey(const char* canonicalName) {
    int key = 0;
    for (int i = 0; canonicalName[i] != '\0'; i++) {
        const unsigned char lower = koStr::lowerCaseCharacter[static_cast<unsigned char>(canonicalName[i])];
        const int c = lower != 0 ? lower : static_cast<signed char>(canonicalName[i]);
        key += c * (119 + i);
    }
    return key;
}

uint32_t koDeclNameIndex::Hash(const char* canonicalName) {
    // Case-folded as names compare, then hashed with a key drawn for this
    // process: names come from files, and a fixed mix lets a file make up
    // thousands that crowd into one run of slots.
    return static_cast<uint32_t>(koNameHashFolded(canonicalName, koStr::lowerCaseCharacter) >> 32);
}

// Takes the first free slot from the home slot on, wrapping at the end. With 64 slots the mask is
// 63, so hash 130 starts at slot 2 and lands in slot 4 if 2 and 3 are taken. The mask needs a
// power-of-two size and the loop needs a free slot; Add provides both.
void koDeclNameIndex::Insert(uint32_t hash, int index) {
    const uint32_t mask = static_cast<uint32_t>(slots.size()) - 1;
    uint32_t i = hash & mask;
    while (slots[i].index >= 0) {
        i = (i + 1) & mask;
    }
    slots[i].hash = hash;
    slots[i].index = index;
}

void koDeclNameIndex::Add(uint32_t hash, int index) {
    if (index < 0) {
        return;
    }
    // Keeps at least half of the slots free, so probe runs stay short and always end. The first
    // entry allocates 64 slots; the 33rd makes 33 * 2 = 66 > 64 and doubles them to 128. Entries
    // move by their stored hash, so no name is hashed again.
    if (static_cast<size_t>(count + 1) * 2 > slots.size()) {
        std::vector<slot_t> old;
        old.swap(slots);
        slots.assign(old.empty() ? 64 : old.size() * 2, slot_t{0, -1});
        for (const slot_t& s : old) {
            if (s.index >= 0) {
                Insert(s.hash, s.index);
            }
        }
    }
    Insert(hash, index);
    count++;
}

// Needs the hash the entry was added under, so a rename has to compute it from the old name. An
// entry that isn't there changes nothing.
void koDeclNameIndex::Remove(uint32_t hash, int index) {
    if (slots.empty()) {
        return;
    }
    const uint32_t mask = static_cast<uint32_t>(slots.size()) - 1;
    uint32_t i = hash & mask;
    while (slots[i].index >= 0 && (slots[i].hash != hash || slots[i].index != index)) {
        i = (i + 1) & mask;
    }
    // An empty slot ends the probe run, so the entry can't lie further on. For the same reason a
    // removal must not simply leave a hole: entries behind it would no longer be reached.
    if (slots[i].index < 0) {
        return;
    }
    // Close the gap: pull back every later entry of the run whose home slot
    // does not lie cyclically between the gap and the entry itself.
    for (uint32_t j = (i + 1) & mask; slots[j].index >= 0; j = (j + 1) & mask) {
        const uint32_t home = slots[j].hash & mask;
        // With the gap at 5 and an entry at 7, home 6 stays, while home 4 or 5 moves into the gap
        // and slot 7 becomes the new gap. The second form covers a run that wraps: with the gap at
        // 63 and an entry at 1, homes 0 and 1 stay, and 62 or 63 moves.
        const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!between) {
            slots[i] = slots[j];
            i = j;
        }
    }
    slots[i].index = -1;
    count--;
}

void koDeclNameIndex::Free() {
    // Swapping with an empty vector gives the memory back, which clear() wouldn't promise. The
    // next Add starts again at 64 slots.
    std::vector<slot_t>().swap(slots);
    count = 0;
}

// A matching hash isn't proof, so the name itself is compared too, without regard to case. The
// name is used as given: slashes aren't converted here, which CreateNewDecl does beforehand.
koDeclFile* koDeclManagerLocal::FindFile(const char* fileName) const {
    const int i = fileIndex.Find(koDeclNameIndex::Hash(fileName), [&](int index) {
        return index < files.Num() && !files[index]->fileName.Icmp(fileName);
    });
    return i >= 0 ? files[i] : nullptr;
}

// Append returns the new position, which is what the index stores. Removing or reordering single
// files would leave the index pointing at the wrong ones.
void koDeclManagerLocal::AddFile(koDeclFile* file) {
    fileIndex.Add(koDeclNameIndex::Hash(file->fileName.c_str()), files.Append(file));
}

// Null both for a number outside the list and for a gap in it, so one test covers both.
const koDeclTypeInfo* koDeclManagerLocal::GetTypeInfo(declType_t type) const {
    if (type < 0 || type >= typeInfos.Num()) {
        return nullptr;
    }
    return typeInfos[type];
}

// On null, AllocateSelf falls back to a plain koDecl.
declAllocator_t koDeclManagerLocal::GetDeclAllocator(declType_t type) const {
    const koDeclTypeInfo* info = GetTypeInfo(type);
    return info != nullptr ? info->allocator : nullptr;
}

// Name and type must be set before this call. The position is read before the append, so it is the
// slot the declaration gets, and both the declaration and the name index keep it from then on.
void koDeclManagerLocal::AddToType(koDeclLocal* decl) {
    decl->index = declLists[decl->type].Num();
    decl->nameKey = NameKey(decl->name.c_str());
    declLists[decl->type].Append(decl);
    nameIndexes[decl->type].Add(koDeclNameIndex::Hash(decl->name.c_str()), decl->index);
}

// What a declaration made for a name without a definition holds: the body,
// its name and its places in the type's list and index.
static int64_t ImplicitDeclBytes(const char* name) {
    // For a name of 10 characters this is the size of the body plus 11 bytes for the name and its
    // NUL, plus three ints.
    return static_cast<int64_t>(sizeof(koDeclLocal) + std::strlen(name) + 1 + 3 * sizeof(int));
}

// Returns the stored body without parsing it and without marking it as referenced. An unknown name
// gives null, or with makeDefault a new implicit declaration, which later look-ups of that name
// then find.
koDeclLocal* koDeclManagerLocal::FindTypeWithoutParsing(declType_t type, const char* name, bool makeDefault) {
    if (GetTypeInfo(type) == nullptr) {
        common->FatalError("koDeclManager::FindTypeWithoutParsing: bad type: %i", type);
    }
    char canonicalName[MAX_NAME_LENGTH];
    MakeNameCanonical(name, canonicalName, sizeof(canonicalName));

    const koList<koDeclLocal*>& list = declLists[type];
    const int i = nameIndexes[type].Find(koDeclNameIndex::Hash(canonicalName), [&](int index) {
        return index < list.Num() && !list[index]->name.Icmp(canonicalName);
    });
    if (i >= 0) {
        if (decl_show.GetInteger() > 1) {
            MediaPrint("referencing %s %s\n", typeInfos[type]->typeName.c_str(), name);
        }
        return list[i];
    }
    if (!makeDefault) {
        return nullptr;
    }
    // Every name looked up stays as a declaration for the program's life,
    // and names come from files (map surfaces, model materials, GUI
    // backgrounds): what those made without a definition hold counts in the
    // assets' shared bound. Past it a name gets the declaration an empty name
    // gets.
    const int64_t bytes = ImplicitDeclBytes(canonicalName);
    // The empty name is exempt from the bound, so that the call below can create its declaration
    // instead of ending up here again.
    if (!koAssetMemory::Fits(bytes) && koStr::Icmp(canonicalName, EMPTY_DECL_NAME) != 0) {
        if (!implicitBoundSaid) {
            common->Warning("%s: %s '%s' and later names without a definition stand in as '%s'",
                            koAssetMemory::FullReason(), typeInfos[type]->typeName.c_str(), canonicalName,
                            EMPTY_DECL_NAME);
            implicitBoundSaid = true;
        }
        return FindTypeWithoutParsing(type, EMPTY_DECL_NAME, true);
    }
    // Counted for this manager as well as in the shared total, so that Shutdown can take back
    // exactly its own part.
    koAssetMemory::Count(bytes);
    implicitDeclBytes += bytes;
    return CreateImplicitDecl(type, canonicalName);
}

// Doesn't look for an existing declaration, so the caller must have made sure there is none. The
// new one has no text: its first parse asks the handle for a generated text and otherwise uses the
// default definition.
koDeclLocal* koDeclManagerLocal::CreateImplicitDecl(declType_t type, const char* canonicalName) {
    koDeclLocal* decl = new koDeclLocal;
    decl->name = canonicalName;
    decl->type = type;
    decl->state = PARSE_NONE;
    decl->file = &implicitFile;
    // Made outside a level load, it survives the purge at the start of the next one, until
    // FindType returns it during a load.
    decl->keepOnLevelLoad = !insideLevelLoad;
    AddToType(decl);
    return decl;
}

// The look-up that makes a declaration ready for use: it finds or creates the body, makes sure it
// has a handle, parses it if needed and marks it as referenced. A null or empty name is looked up
// as the empty name, so it shares that declaration. Null comes back only when the name is unknown
// and makeDefault is false.
const koDecl* koDeclManagerLocal::FindType(declType_t type, const char* name, bool makeDefault, bool) {
    if (name == nullptr || name[0] == '\0') {
        name = EMPTY_DECL_NAME;
    }
    koDeclLocal* decl = FindTypeWithoutParsing(type, name, makeDefault);
    if (decl == nullptr) {
        return nullptr;
    }
    decl->AllocateSelf();
    // True for a first use and again after a purge. A declaration that was parsed or defaulted
    // isn't parsed a second time.
    if (decl->state == PARSE_NONE) {
        decl->ParseLocal();
    }
    decl->everReferenced = true;
    // Purge clears this mark but not everReferenced, which is how the listings tell this level's
    // use from earlier use.
    decl->referencedThisLevel = true;
    // Use by a level ends the protection from purging, so the declaration can go at the next load
    // if that level doesn't need it.
    if (insideLevelLoad) {
        decl->keepOnLevelLoad = false;
    }
    return decl->handle;
}

// The handle is made on demand, so null can also mean that the name exists but nothing has
// allocated its handle yet.
const koDecl* koDeclManagerLocal::FindDeclWithoutParsing(declType_t type, const char* name,
                                                         bool makeDefault) {
    koDeclLocal* decl = FindTypeWithoutParsing(type, name, makeDefault);
    return decl != nullptr ? decl->handle : nullptr;
}

int koDeclManagerLocal::GetNumDecls(declType_t type) {
    // Unregistered numbers in range hold no declarations. Mends a fault: the
    // name completion of "printPDA" and the like asks for an unregistered
    // type, and a key press ended the engine.
    if (!IsInRange(type)) {
        common->FatalError("koDeclManager::GetNumDecls: bad type: %i", type);
    }
    return declLists[type].Num();
}

// Unlike FindType this doesn't mark the declaration as referenced, so walking a whole list leaves
// the precache output unchanged. Without forceParse the handle may hold no parsed data yet. A bad
// type is fatal, a bad index an ordinary error.
const koDecl* koDeclManagerLocal::DeclByIndex(declType_t type, int index, bool forceParse) {
    if (GetTypeInfo(type) == nullptr) {
        common->FatalError("koDeclManager::DeclByIndex: bad type: %i", type);
    }
    if (index < 0 || index >= declLists[type].Num()) {
        common->Error("koDeclManager::DeclByIndex: out of range");
    }
    koDeclLocal* decl = declLists[type][index];
    decl->AllocateSelf();
    if (forceParse && decl->state == PARSE_NONE) {
        decl->ParseLocal();
    }
    return decl->handle;
}

// The string belongs to the type entry and lasts until Shutdown deletes it.
const char* koDeclManagerLocal::GetDeclNameFromType(declType_t type) const {
    const koDeclTypeInfo* info = GetTypeInfo(type);
    if (info == nullptr) {
        common->FatalError("koDeclManager::GetDeclNameFromType: bad type: %i", type);
    }
    return info->typeName.c_str();
}

// DECL_MAX_TYPES stands for an unknown name; Touch tests for it before using the result as a type.
declType_t koDeclManagerLocal::GetDeclTypeFromName(const char* typeName) const {
    for (int i = 0; i < typeInfos.Num(); i++) {
        if (typeInfos[i] != nullptr && !typeInfos[i]->typeName.Icmp(typeName)) {
            return static_cast<declType_t>(i);
        }
    }
    return DECL_MAX_TYPES;
}

// Condenses the texts of the declarations that come from files into one number. Two of them with
// text checksums A and B yield the words 0, A, 1, B, so a change of text, number or order changes
// the words hashed.
int koDeclManagerLocal::GetChecksum() const {
    koList<int> words;
    words.SetGranularity(1024);
    int count = 0;
    for (int type = 0; type < DECL_MAX_TYPES; type++) {
        // The game module's own types never count.
        if (type >= DECL_PDA && type <= DECL_EMAIL) {
            continue;
        }
        for (int i = 0; i < declLists[type].Num(); i++) {
            const koDeclLocal* decl = declLists[type][i];
            // Implicit declarations depend on which names have been looked up so far, so they are
            // left out and don't advance the count.
            if (decl->file == &implicitFile) {
                continue;
            }
            words.Append(count);
            words.Append(decl->textChecksum);
            count++;
        }
    }
    // Puts the words into one byte order before hashing, so that the result doesn't depend on the
    // machine's own.
    LittleRevBytes(words.Ptr(), sizeof(int), words.Num());
    return static_cast<int>(MD5_BlockChecksum(words.Ptr(), words.Num() * static_cast<int>(sizeof(int))));
}

void koDeclManagerLocal::MediaPrint(const char* fmt, ...) {
    // Leaves before any formatting, so calls cost little while decl_show is 0.
    if (decl_show.GetInteger() == 0) {
        return;
    }
    // One step of four spaces for each parse in progress, so a declaration parsed from within
    // another appears indented below it.
    for (int i = 0; i < printIndent; i++) {
        common->Printf("    ");
    }
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    // A longer message is cut at 1023 characters.
    std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    common->Printf("%s", buffer);
}

// Writes one line for each declaration referenced this level, in the form the "touch" command
// reads, so that running the lines looks the same names up again. They always go to the console
// and also to f unless it is null.
void koDeclManagerLocal::WritePrecacheCommands(koFile* f) {
    for (int type = 0; type < typeInfos.Num(); type++) {
        if (typeInfos[type] == nullptr) {
            continue;
        }
        for (int i = 0; i < declLists[type].Num(); i++) {
            const koDeclLocal* decl = declLists[type][i];
            if (!decl->referencedThisLevel) {
                continue;
            }
            char line[MAX_NAME_LENGTH * 2];
            std::snprintf(line, sizeof(line), "touch %s %s\n", typeInfos[type]->typeName.c_str(),
                          decl->GetName());
            common->Printf("%s", line);
            if (f != nullptr) {
                f->Printf("%s", line);
            }
        }
    }
}

// Makes a declaration with the default text of its type, placed at the end of the given source
// file in memory. Nothing is written to disk here; ReplaceSourceFileText does that. If the name
// already exists, its handle is returned, the file name has no effect and no parse is forced.
koDecl* koDeclManagerLocal::CreateNewDecl(declType_t type, const char* name, const char* fileName) {
    if (GetTypeInfo(type) == nullptr) {
        common->FatalError("koDeclManager::CreateNewDecl: bad type: %i", type);
    }
    char canonicalName[MAX_NAME_LENGTH];
    MakeNameCanonical(name, canonicalName, sizeof(canonicalName));
    koStr canonicalFile = fileName;
    canonicalFile.BackSlashesToSlashes();

    koDeclLocal* existing = FindTypeWithoutParsing(type, canonicalName, false);
    if (existing != nullptr) {
        existing->AllocateSelf();
        return existing->handle;
    }

    // Two new declarations for one file name share the same file object, so that a save can shift
    // the offsets of its neighbours.
    koDeclFile* sourceFile = FindFile(canonicalFile.c_str());
    if (sourceFile == nullptr) {
        sourceFile = new koDeclFile(canonicalFile.c_str(), type);
        AddFile(sourceFile);
    }

    koDeclLocal* decl = new koDeclLocal;
    decl->name = canonicalName;
    decl->type = type;
    // Needed before the text is built, since the default body comes from the handle.
    decl->AllocateSelf();

    // For a lipSync named "foo" this gives: lipSync foo { description "<DEFAULTED>" }. The parser
    // skips everything up to the brace.
    koStr text = va("%s %s %s", GetDeclNameFromType(type), canonicalName, decl->handle->DefaultDefinition());
    decl->SetTextLocal(text.c_str(), text.Length());
    decl->file = sourceFile;
    // A span of 0 at the end of the file means that the first save inserts the text and replaces
    // nothing: a file of 1000 bytes and a text of 50 become 1050 bytes.
    decl->fileOffset = sourceFile->fileLength;
    decl->fileSpan = 0;
    decl->lineNum = sourceFile->lineCount;

    // Mends a fault: listed only after its parse, a parse that looked its own
    // name up created a second declaration of that name.
    decl->fileNext = sourceFile->firstDecl;
    sourceFile->firstDecl = decl;
    AddToType(decl);
    decl->ParseLocal();
    return decl->handle;
}

// Changes the name and its index entry in memory; the position in the list, the stored text and
// the source file stay as they are. Returns false when the old name is unknown.
bool koDeclManagerLocal::RenameDecl(declType_t type, const char* oldName, const char* newName) {
    // Mends a fault: an unchecked number indexed past the per-type lists.
    if (!IsInRange(type)) {
        return false;
    }
    char canonicalOld[MAX_NAME_LENGTH];
    char canonicalNew[MAX_NAME_LENGTH];
    MakeNameCanonical(oldName, canonicalOld, sizeof(canonicalOld));
    MakeNameCanonical(newName, canonicalNew, sizeof(canonicalNew));

    const koList<koDeclLocal*>& list = declLists[type];
    // Computed once from the old name and used for both the search and the removal, which must
    // agree.
    const uint32_t oldHash = koDeclNameIndex::Hash(canonicalOld);
    const int i = nameIndexes[type].Find(
        oldHash, [&](int index) { return index < list.Num() && !list[index]->name.Icmp(canonicalOld); });
    if (i < 0) {
        return false;
    }
    // Out under the old name before in under the new one, so that the entry
    // is never linked twice.
    koDeclLocal* decl = list[i];
    nameIndexes[type].Remove(oldHash, decl->index);
    decl->name = canonicalNew;
    decl->nameKey = NameKey(canonicalNew);
    nameIndexes[type].Add(koDeclNameIndex::Hash(canonicalNew), decl->index);
    return true;
}

//
// Console listings
//

void koDeclManagerLocal::ListDecls() {
    int totalDecls = 0;
    size_t totalStructs = 0;
    for (int type = 0; type < typeInfos.Num(); type++) {
        if (typeInfos[type] == nullptr) {
            continue;
        }
        size_t size = 0;
        for (int i = 0; i < declLists[type].Num(); i++) {
            const koDeclLocal* decl = declLists[type][i];
            // Adds the body's own size and, once it is allocated, the size its handle reports.
            size += decl->Size();
            if (decl->handle != nullptr) {
                size += decl->handle->Size();
            }
        }
        const int num = declLists[type].Num();
        totalDecls += num;
        totalStructs += size;
        // The shift rounds down to whole kilobytes, so 5000 bytes show as 4.
        common->Printf("%4ik %4i %s\n", static_cast<int>(size >> 10), num, typeInfos[type]->typeName.c_str());
    }
    int64_t totalText = 0;
    for (int i = 0; i < files.Num(); i++) {
        // Text is summed from the recorded file lengths, not from the compressed copies held in
        // memory.
        totalText += files[i]->fileLength;
    }
    common->Printf("%i total decls is %i decl files\n", totalDecls, files.Num());
    common->Printf("%iKB in text, %iKB in structures\n", static_cast<int>(totalText >> 10),
                   static_cast<int>(totalStructs >> 10));
}

void koDeclManagerLocal::ListType(const koCmdArgs& args, declType_t type) {
    // An unregistered type is the bad-type error before anything is printed.
    const char* typeName = GetDeclNameFromType(type);
    const bool all = !koStr::Icmp(args.GetArg(1), "all");
    const bool ever = !koStr::Icmp(args.GetArg(1), "ever");

    common->Printf("--------------------\n");
    int printed = 0;
    for (int i = 0; i < declLists[type].Num(); i++) {
        const koDeclLocal* decl = declLists[type][i];
        // "all" lists each declaration, "ever" those that are parsed or defaulted now, and the
        // default just those that are also referenced this level.
        if (!all) {
            if (decl->state == PARSE_NONE) {
                continue;
            }
            if (!ever && !decl->referencedThisLevel) {
                continue;
            }
        }
        // A star marks use this level, a dot earlier use, and D a defaulted declaration: "*D  12:
        // " is number 12, in use now and defaulted.
        const char* referenced = decl->referencedThisLevel ? "*" : (decl->everReferenced ? "." : " ");
        common->Printf("%s%s%4i: ", referenced, decl->state == PARSE_DEFAULTED ? "D" : " ", decl->index);
        // After a purge the handle holds only default data, so the name is printed instead of the
        // handle's own line.
        if (decl->state == PARSE_NONE || decl->handle == nullptr) {
            common->Printf("%s\n", decl->GetName());
        } else {
            decl->handle->List();
        }
        printed++;
    }
    common->Printf("--------------------\n");
    common->Printf("%i of %i %s\n", printed, declLists[type].Num(), typeName);
}

void koDeclManagerLocal::PrintType(const koCmdArgs& args, declType_t type) {
    if (args.ArgCount() < 2) {
        common->Printf("USAGE: Print<decl type> <decl name> [type specific parms]\n");
        return;
    }
    // Mends a fault: the look-up's fatal error for a type the game left out
    // took the server down on a typed or remote print command.
    if (GetTypeInfo(type) == nullptr) {
        common->Printf("unknown decl type '%s'\n", UnregisteredTypeWord(type).c_str());
        return;
    }
    // With makeDefault false a mistyped name doesn't leave a new declaration behind. Nothing is
    // parsed either, so the state printed below is the one the declaration was in.
    koDeclLocal* decl = FindTypeWithoutParsing(type, args.GetArg(1), false);
    if (decl == nullptr) {
        common->Printf("%s '%s' not found.\n", GetDeclNameFromType(type), args.GetArg(1));
        return;
    }

    common->Printf("%s %s:\n", GetDeclNameFromType(type), decl->GetName());
    common->Printf("source: %s:%i\n", decl->GetFileName(), decl->GetLineNum());
    common->Printf("----------\n");
    // Implicit declarations usually end up here without a text, since a generated one is dropped
    // after the parse.
    if (decl->compressedText != nullptr) {
        char* text = decl->AllocText();
        PrintLongText(text);
        Mem_Free(text);
        common->Printf("\n");
    } else {
        common->Printf("NO SOURCE\n");
    }
    common->Printf("----------\n");
    switch (decl->state) {
        case PARSE_NONE:
            common->Printf("Unparsed.\n");
            break;
        case PARSE_DEFAULTED:
            common->Printf("<DEFAULTED>\n");
            break;
        case PARSE_DONE:
            common->Printf("Parsed.\n");
            break;
    }
    if (decl->referencedThisLevel) {
        common->Printf("Currently referenced this level.\n");
    } else if (decl->everReferenced) {
        common->Printf("Referenced in a previous level.\n");
    } else {
        common->Printf("Never referenced.\n");
    }
    if (decl->handle != nullptr) {
        decl->handle->Print();
    }
}

// Looks a declaration up as the game would, which parses it and marks it as referenced. Exactly
// two arguments are needed; otherwise the registered type names are printed as help.
void koDeclManagerLocal::Touch(const koCmdArgs& args) {
    if (args.ArgCount() != 3) {
        common->Printf("usage: touch <type> <name>\n");
        common->Printf("valid types: ");
        for (int i = 0; i < typeInfos.Num(); i++) {
            if (typeInfos[i] != nullptr) {
                common->Printf("%s ", typeInfos[i]->typeName.c_str());
            }
        }
        common->Printf("\n");
        return;
    }
    const declType_t type = GetDeclTypeFromName(args.GetArg(1));
    if (type == DECL_MAX_TYPES) {
        common->Printf("unknown decl type '%s'\n", args.GetArg(1));
        return;
    }
    // Passing false keeps a precache line for a name that no longer exists from creating an
    // implicit declaration.
    if (FindType(type, args.GetArg(2), false) == nullptr) {
        common->Printf("%s '%s' not found\n", GetDeclNameFromType(type), args.GetArg(2));
    }
}

//
// Typed finders
//

const koDecl* koDeclManagerLocal::TypedFind(declType_t type, const char* name, bool makeDefault) {
    return FindType(type, name, makeDefault);
}

// The material, sound, playback and effect classes are not complete here;
// each begins with its koDecl, so the handle's address is theirs.
const koMaterial* koDeclManagerLocal::FindMaterial(const char* name, bool makeDefault) {
    return reinterpret_cast<const koMaterial*>(TypedFind(DECL_MATERIAL, name, makeDefault));
}
// Where the class is complete, static_cast lets the compiler check that it derives from koDecl.
// With either cast a null for an unknown name stays null.
const koDeclTable* koDeclManagerLocal::FindTable(const char* name, bool makeDefault) {
    return static_cast<const koDeclTable*>(TypedFind(DECL_TABLE, name, makeDefault));
}
const koDeclSkin* koDeclManagerLocal::FindSkin(const char* name, bool makeDefault) {
    return static_cast<const koDeclSkin*>(TypedFind(DECL_SKIN, name, makeDefault));
}
const koSoundShader* koDeclManagerLocal::FindSound(const char* name, bool makeDefault) {
    return reinterpret_cast<const koSoundShader*>(TypedFind(DECL_SOUND, name, makeDefault));
}
const wyDeclMatType* koDeclManagerLocal::FindMaterialType(const char* name, bool makeDefault) {
    return static_cast<const wyDeclMatType*>(TypedFind(DECL_MATERIALTYPE, name, makeDefault));
}
const wyDeclLipSync* koDeclManagerLocal::FindLipSync(const char* name, bool makeDefault) {
    return static_cast<const wyDeclLipSync*>(TypedFind(DECL_LIPSYNC, name, makeDefault));
}
const wyDeclPlayback* koDeclManagerLocal::FindPlayback(const char* name, bool makeDefault) {
    return static_cast<const wyDeclPlayback*>(TypedFind(DECL_PLAYBACK, name, makeDefault));
}
const wyDeclEffect* koDeclManagerLocal::FindEffect(const char* name, bool makeDefault) {
    return reinterpret_cast<const wyDeclEffect*>(TypedFind(DECL_EFFECT, name, makeDefault));
}

// The finders by index take 0 up to GetNumDecls - 1 and leave the checks to DeclByIndex. The casts
// follow the same rule as in the finders by name.
const koMaterial* koDeclManagerLocal::MaterialByIndex(int index, bool forceParse) {
    return reinterpret_cast<const koMaterial*>(DeclByIndex(DECL_MATERIAL, index, forceParse));
}
const koDeclTable* koDeclManagerLocal::TableByIndex(int index, bool forceParse) {
    return static_cast<const koDeclTable*>(DeclByIndex(DECL_TABLE, index, forceParse));
}
const koDeclSkin* koDeclManagerLocal::SkinByIndex(int index, bool forceParse) {
    return static_cast<const koDeclSkin*>(DeclByIndex(DECL_SKIN, index, forceParse));
}
const koSoundShader* koDeclManagerLocal::SoundByIndex(int index, bool forceParse) {
    return reinterpret_cast<const koSoundShader*>(DeclByIndex(DECL_SOUND, index, forceParse));
}
const wyDeclMatType* koDeclManagerLocal::MaterialTypeByIndex(int index, bool forceParse) {
    return static_cast<const wyDeclMatType*>(DeclByIndex(DECL_MATERIALTYPE, index, forceParse));
}
const wyDeclLipSync* koDeclManagerLocal::LipSyncByIndex(int index, bool forceParse) {
    return static_cast<const wyDeclLipSync*>(DeclByIndex(DECL_LIPSYNC, index, forceParse));
}
const wyDeclPlayback* koDeclManagerLocal::PlaybackByIndex(int index, bool forceParse) {
    return static_cast<const wyDeclPlayback*>(DeclByIndex(DECL_PLAYBACK, index, forceParse));
}
const wyDeclEffect* koDeclManagerLocal::EffectByIndex(int index, bool forceParse) {
    return reinterpret_cast<const wyDeclEffect*>(DeclByIndex(DECL_EFFECT, index, forceParse));
}
