// pk4 archives, pure lists, addon and game-code descriptions.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystemLocal.h"
#include "framework/Unzip.h"
#include "library/Checksum.h"
#include "library/Dict.h"
#include "library/Lexer.h"
#include "library/Lib.h"
#include "library/NameHash.h"
#include "library/Str.h"
#include "library/Token.h"
#include "sys/Sys.h"

namespace {

// The smallest central-directory record of a zip archive.
constexpr uint64_t MIN_CENTRAL_RECORD = 46;
// Deflate never expands data by more than about 1032 to 1.
constexpr uint64_t MAX_DEFLATE_RATIO = 1032;

// Declared ahead because the function type takes a reference to the struct, while the struct in
// turn holds a pointer of that type.
struct pureExclusion_s;
typedef bool (*pureExclusionFunc_t)(const pureExclusion_s& excl, int length, const koStr& name);

// One rule of the table below. Which of name and ext is read depends on the function chosen, so a
// row leaves the one it does not use null. The lengths are written as zero in the table and filled
// in by koInitExclusions.
struct pureExclusion_s {
    int nameLen;
    int extLen;
    const char* name;
    const char* ext;
    pureExclusionFunc_t func;
};

// extLen must be the length of ext, so that the compare runs from there to the end of both
// strings. The length test comes first because a shorter name would put the pointer before its
// start. For "guis/main.GUI" (13) and ".gui" (4) the compare begins at offset 9 and matches.
bool EndsWithNoCase(const koStr& name, int length, const char* ext, int extLen) {
    return extLen <= length && koStr::Icmp(name.c_str() + length - extLen, ext) == 0;
}

// The name must be longer than the extension, so a member called just ".gui" does not match. With
// "/" as the extension this catches folder records such as "maps/".
bool excludeExtension(const pureExclusion_s& excl, int length, const koStr& name) {
    return excl.extLen < length && EndsWithNoCase(name, length, excl.ext, excl.extLen);
}

// Comparing the lengths first turns down nearly every name without a string compare.
bool excludeFullName(const pureExclusion_s& excl, int length, const koStr& name) {
    return length == excl.nameLen && koStr::Icmp(name.c_str(), excl.name) == 0;
}

// The prefix is compared as plain characters and need not end at a folder: "fonts" with ".tga"
// matches "fonts/a.tga" and would match "fontsold/a.tga" too. The cheaper tests of length and
// extension run before the path compare.
bool excludePathPrefixAndExtension(const pureExclusion_s& excl, int length, const koStr& name) {
    return excl.nameLen < length && EndsWithNoCase(name, length, excl.ext, excl.extLen) &&
           koStr::IcmpnPath(name.c_str(), excl.name, excl.nameLen) == 0;
}

// Members that never count for purity: folder records, interface, language,
// voice, font and configuration data that may differ between installations.
pureExclusion_s pureExclusions[] = {
    {0, 0, nullptr, "/", excludeExtension},
    {0, 0, nullptr, "\\", excludeExtension},
    {0, 0, nullptr, ".pda", excludeExtension},
    {0, 0, nullptr, ".gui", excludeExtension},
    {0, 0, nullptr, ".pd", excludeExtension},
    {0, 0, nullptr, ".lang", excludeExtension},
    {0, 0, "sound/VO", ".ogg", excludePathPrefixAndExtension},
    {0, 0, "sound/VO", ".wav", excludePathPrefixAndExtension},
    {0, 0, "sound/ed/intro/intro_voiceover.ogg", nullptr, excludeFullName},
    {0, 0, "sound/weapons/charger/charge_up.ogg", nullptr, excludeFullName},
    {0, 0, "sound/creatures/vocals", ".ogg", excludePathPrefixAndExtension},
    {0, 0, "sound/creatures/vocals", ".wav", excludePathPrefixAndExtension},
    {0, 0, "sound/feedback", ".ogg", excludePathPrefixAndExtension},
    {0, 0, "sound/feedback", ".wav", excludePathPrefixAndExtension},
    {0, 0, "guis/assets/mainmenu/background.tga", nullptr, excludeFullName},
    {0, 0, "sound/levels/announce.ogg", nullptr, excludeFullName},
    {0, 0, "textures/bigchars.tga", nullptr, excludeFullName},
    {0, 0, "dds/textures/bigchars.dds", nullptr, excludeFullName},
    {0, 0, "fonts", ".tga", excludePathPrefixAndExtension},
    {0, 0, "dds/fonts", ".dds", excludePathPrefixAndExtension},
    {0, 0, "default.cfg", nullptr, excludeFullName},
    {0, 0, "fonts", ".dat", excludePathPrefixAndExtension},
    {0, 0, "guis/temp.guied", nullptr, excludeFullName},
    {0, 0, nullptr, nullptr, nullptr},
};

// Fills in the lengths the rules compare with, so that the table can be edited without counting
// letters: ".lang" gets extLen 5, and a null string keeps 0.
class koInitExclusions {
public:
    koInitExclusions() {
        // The walk stops at the row whose func is null. That row must stay last, since a rule
        // placed after it would never be seen here or in IsExcludedFromPure.
        for (pureExclusion_s* e = pureExclusions; e->func != nullptr; e++) {
            e->nameLen = e->name ? static_cast<int>(strlen(e->name)) : 0;
            e->extLen = e->ext ? static_cast<int>(strlen(e->ext)) : 0;
        }
    }
};
// Exists for its constructor, which runs with this file's static initialisation. Until then the
// lengths are zero and no rule matches, so a pack must not be classified from another static
// initialiser.
koInitExclusions initExclusions;

// Rules are tried in table order and the first match settles it. GetPackStatus needs just one
// member for which this is false to keep a pack from being PURE_NEVER.
bool IsExcludedFromPure(const koStr& name) {
    const int length = name.Length();
    for (const pureExclusion_s* e = pureExclusions; e->func != nullptr; e++) {
        if (e->func(*e, length, name)) {
            return true;
        }
    }
    return false;
}

// Whether an archive the unzip library would not open holds an end-of-
// directory record of no entries: an empty archive is still a pack, with
// nothing in it.
bool IsEmptyArchive(const char* path) {
    FILE* fp = fopen(path, "rb");
    if (fp == nullptr) {
        return false;
    }
    // The end-of-directory record has 22 fixed bytes and then a comment whose length is a 16-bit
    // field. It therefore starts within the last 22 + 65535 = 65557 bytes, and no more than that
    // has to be read.
    constexpr long EOCD_SIZE = 22;
    constexpr long MAX_TAIL = EOCD_SIZE + 65535;
    fseek(fp, 0, SEEK_END);
    const long size = ftell(fp);
    // A file shorter than the limit is read whole. If ftell fails with -1, the buffer is empty and
    // the test against EOCD_SIZE below makes the answer false.
    const long tail = size < MAX_TAIL ? size : MAX_TAIL;
    std::vector<unsigned char> bytes(static_cast<size_t>(tail > 0 ? tail : 0));
    fseek(fp, size - tail, SEEK_SET);
    const bool read = tail >= EOCD_SIZE && fread(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    fclose(fp);
    if (!read) {
        return false;
    }
    // Searches backwards because the record is at the end of the file. The first position tried is
    // the last one with 22 bytes after it, so the fixed fields read through p stay inside the
    // buffer.
    for (long i = tail - EOCD_SIZE; i >= 0; i--) {
        const unsigned char* p = bytes.data() + i;
        if (p[0] != 'P' || p[1] != 'K' || p[2] != 5 || p[3] != 6) {
            continue;
        }
        // Zip numbers are little-endian and may lie at odd addresses, so they are put together
        // byte by byte: 0x34 followed by 0x12 gives 0x1234 on any host.
        const auto u16 = [p](int at) { return static_cast<uint32_t>(p[at] | (p[at + 1] << 8)); };
        const long commentLength = static_cast<long>(u16(20));
        // The signature found nearest the end decides. Both entry counts, for this disk and in
        // total, must be zero, and the comment must end exactly at the end of the file: with 30
        // bytes and the record at 0, a comment length of 8 fits because 0 + 22 + 8 is 30.
        return u16(8) == 0 && u16(10) == 0 && i + EOCD_SIZE + commentLength == tail;
    }
    return false;
}

// Mends a fault: a small member could inflate to any size and was read whole
// into memory. The most a member may inflate to, by the kind of file its
// extension names:
// text that is parsed whole (configurations, declarations, maps, GUIs,
// scripts) has no reason to pass 64 MB; compiled maps, models and
// animations 128 MB; images, sounds, video and any other kind 512 MB (an
// 8192 x 8192 picture stored uncompressed passes 256 MB by its header).
// Every kind is bounded, since a member is read whole into memory.
uint64_t MemberSizeLimit(const char* name) {
    // Extensions are listed without the dot and compared without regard to case. A new kind of
    // parsed text has to be added here, or it falls through to the largest limit.
    static const char* const textExtensions[] = {
        "cfg",  "mtr",  "mtt",   "def", "sndshd", "skin", "af",      "pda",      "fx",
        "prt",  "beam", "guide", "tbl", "map",    "gui",  "lipsync", "playback", "script",
        "lang", "txt",  "conf",  "vp",  "fp",     "vfp",  "glsl"};
    static const char* const geometryExtensions[] = {"proc",    "cm",        "lwo", "ase", "ma", "md5mesh",
                                                     "md5anim", "md5camera", "md3", "flt", "obj"};
    koStr extension;
    koStr(name).ExtractFileExtension(extension);
    for (const char* e : textExtensions) {
        if (extension.Icmp(e) == 0) {
            // 64 shifted left by 20 is 67108864 bytes. The caller refuses sizes above the limit,
            // so a member of exactly this size is still accepted.
            return 64ull << 20;
        }
    }
    for (const char* e : geometryExtensions) {
        if (extension.Icmp(e) == 0) {
            return 128ull << 20;
        }
    }
    // Navigation files are named by the size of the bounds they are for.
    if (extension.Icmpn("aas", 3) == 0) {
        // Just the first three letters are compared, so "aas48" lands here as well as plain "aas".
        return 128ull << 20;
    }
    // Also the limit for names that have no extension at all.
    return 512ull << 20;
}

// Works on a copy, so the pack keeps its full path: "base/pak001.pk4" gives "pak001.pk4". The
// returned pointer belongs to out and is good only while out lives unchanged.
const char* PackBaseName(const koStr& fileName, koStr& out) {
    out = fileName;
    out.StripPath();
    return out.c_str();
}

// Finds a member by walking its hash chain, without needing the name index. FilenameCompare
// returns false for equal names, hence the negation. LoadZipFile puts each new member at the head
// of its chain, so when an archive holds a name twice, the later entry is the one found.
fileInPack_s* FindMember(const koFileSystemLocal& fs, const pack_t* pak, const char* name) {
    for (fileInPack_s* m = pak->hashChains[fs.HashFileName(name)]; m != nullptr; m = m->next) {
        if (!fs.FilenameCompare(m->name.c_str(), name)) {
            return m;
        }
    }
    return nullptr;
}

}  // namespace

// ---- packs ---------------------------------------------------------------------------

namespace {

// Letters in one case and '\\' as '/', as the pack's chains fold names.
const unsigned char* FileNameFold() {
    // Built once, on the first call. It is the lower-case table with one entry changed, so that
    // "Maps\Game" and "maps/game" hash to the same chain.
    static const struct fold_t {
        unsigned char lower[256];
        fold_t() {
            std::memcpy(lower, koStr::lowerCaseCharacter, sizeof(lower));
            lower[static_cast<unsigned char>('\\')] = '/';
        }
    } fold;
    return fold.lower;
}

// The chain and the name as FilenameCompare sees it: letters in one case,
// '\\' and ':' as '/'; two names compare equal exactly when these match.
std::string ChainKey(int hash, const char* name) {
    std::string key;
    key.reserve(strlen(name) + 2);
    // The chain number is part of the key because FilenameCompare takes ':' for '/' while
    // FileNameFold leaves ':' alone: "a:b" and "a/b" compare equal yet may be in different chains.
    // With the number included, a lookup finds members of the chain asked for and no others, as
    // walking it would. Two bytes are enough for numbers below 1024: 0x2A5 becomes A5, 02.
    key.push_back(static_cast<char>(hash & 0xff));
    key.push_back(static_cast<char>((hash >> 8) & 0xff));
    for (const char* c = name; *c != '\0'; c++) {
        char f = *c;
        // Letters go to upper case here although the hash folds to lower case. That is harmless,
        // because these keys are compared only with one another. After the two chain bytes,
        // "Maps\a:b" becomes "MAPS/A/B".
        if (f >= 'a' && f <= 'z') {
            f = static_cast<char>(f - ('a' - 'A'));
        } else if (f == '\\' || f == ':') {
            f = '/';
        }
        key.push_back(f);
    }
    return key;
}

}  // namespace

// Rebuilds the index from the chains, dropping an earlier one. It must run once the chains are
// complete: FindInChain trusts the index when there is one, so a member chained afterwards would
// not be found. The index holds pointers into pak->members and owns none of them.
void koFileSystemLocal::IndexPackNames(pack_t* pak) {
    delete pak->byName;
    pak->byName = new std::unordered_map<std::string, fileInPack_s*, koTextHash>();
    pak->byName->reserve(static_cast<size_t>(pak->numFiles > 0 ? pak->numFiles : 0));
    for (int hash = 0; hash < FILE_HASH_SIZE; hash++) {
        for (fileInPack_s* m = pak->hashChains[hash]; m != nullptr; m = m->next) {
            // emplace leaves an existing key alone, and the chain is walked from its head, so for
            // a repeated name the index holds the same member that a walk would reach first.
            pak->byName->emplace(ChainKey(hash, m->name.c_str()), m);
        }
    }
}

// hash must be HashFileName of the same path. It is part of the index key, so another value would
// miss a member that is there.
fileInPack_s* koFileSystemLocal::FindInChain(const pack_t* pak, int hash, const char* relativePath) const {
    // An empty chain is answered before a key string is built, which keeps a search through many
    // packs cheap.
    if (pak->hashChains[hash] == nullptr) {
        return nullptr;
    }
    if (pak->byName != nullptr) {
        const auto found = pak->byName->find(ChainKey(hash, relativePath));
        return found != pak->byName->end() ? found->second : nullptr;
    }
    // Serves a pack that has no index and gives the same member as the index would.
    for (fileInPack_s* m = pak->hashChains[hash]; m != nullptr; m = m->next) {
        if (!FilenameCompare(m->name.c_str(), relativePath)) {
            return m;
        }
    }
    return nullptr;
}

// Mends a fault: the chain was a plain sum of the letters before the first
// dot, so a pack could put all its members in one chain (names that differ
// only after a dot, or whose letters add up alike) and every lookup walked
// them all. The whole name, folded as FilenameCompare folds it, is hashed
// with a key the pack cannot know.
int koFileSystemLocal::HashFileName(const char* fname) const {
    if (fname[0] == '\0') {
        return 0;
    }
    // The mask works as a remainder only because FILE_HASH_SIZE is a power of two. It keeps the
    // low ten bits, so the result is a valid chain index from 0 to 1023: a hash of 5000 gives 904.
    return static_cast<int>(koNameHashFolded(fname, FileNameFold()) & (FILE_HASH_SIZE - 1));
}

// Returns a new pack that the caller owns and releases with FreePack, or null when the file is
// missing or not usable as an archive. The order matters: the members are chained first, then
// indexed, and only then can "addon.conf" be looked up and read. isNew and inSaveArea are left
// false for the caller to set.
pack_t* koFileSystemLocal::LoadZipFile(const char* zipfile) {
    // Opened just to learn the length and to leave early when the file is missing; the unzip
    // library opens the archive for itself.
    FILE* fp = OpenOSFile(zipfile, "rb");
    if (fp == nullptr) {
        return nullptr;
    }
    fseek(fp, 0, SEEK_END);
    const long fileLength = ftell(fp);
    fclose(fp);

    unzPackSource source;
    unzFile uf = unzOpenPk4(zipfile, &source);
    unz_global_info64 gi = {};
    // gi starts zeroed, so an archive without entries goes on with a null handle and a count of 0.
    // It becomes a pack with no members, and reading a member is what would need the handle.
    if (uf == nullptr) {
        if (!IsEmptyArchive(zipfile)) {
            return nullptr;
        }
    } else if (unzGetGlobalInfo64(uf, &gi) != UNZ_OK) {
        unzClose(uf);
        return nullptr;
    }
    // Mends a fault: the entry count from the file was trusted for the member
    // table; it cannot exceed what the file can hold.
    if (fileLength < 0 || gi.number_entry > static_cast<uint64_t>(fileLength) / MIN_CENTRAL_RECORD ||
        gi.number_entry > static_cast<uint64_t>(INT_MAX)) {
        // A file of 4600 bytes has room for at most 4600 / 46 = 100 directory records, so a count
        // of 101 is turned away here. The handle can be null at this point because an empty
        // archive has none.
        if (uf != nullptr) {
            unzClose(uf);
        }
        return nullptr;
    }

    // new leaves the plain fields of pack_t unset except those with an initialiser in the struct,
    // so each of the others is assigned below. A field added without an initialiser has to be set
    // here too.
    pack_t* pak = new pack_t;
    pak->fileName = zipfile;
    pak->handle = uf;
    pak->archiveFd = source.fd;
    pak->archiveLength = source.length;
    pak->checksum = 0;
    pak->numFiles = static_cast<int>(gi.number_entry);
    // The field is 32 bits wide, so a larger archive reports INT_MAX instead of wrapping to a
    // negative length.
    pak->length = fileLength > INT_MAX ? INT_MAX : static_cast<int>(fileLength);
    pak->referenced = false;
    pak->gameCodeStatus = 0;
    pak->isAddon = false;
    pak->addonSearched = false;
    pak->addonInfo = nullptr;
    pak->pureStatus = PURE_UNKNOWN;
    pak->isNew = false;
    memset(pak->hashChains, 0, sizeof(pak->hashChains));
    // Allocated once at its final size, because the chains and the name index point into this
    // array and would dangle if it moved.
    pak->members = new fileInPack_s[pak->numFiles > 0 ? pak->numFiles : 1];
    // Entries that the directory walk does not reach, because it stopped early, keep these values
    // and belong to no chain.
    for (int i = 0; i < pak->numFiles; i++) {
        pak->members[i].position = 0;
        pak->members[i].next = nullptr;
    }
    pak->inSaveArea = false;

    // Gathers the CRC of each member that has data, in directory order. The pack's checksum is
    // computed from this list.
    std::vector<unsigned int> crcs;
    crcs.reserve(static_cast<size_t>(pak->numFiles));

    char name[MAX_ZIPPED_FILE_NAME];
    // Without a handle the status starts as end of list, so the loop does not run.
    int status = uf != nullptr ? unzGoToFirstFile(uf) : UNZ_END_OF_LIST_OF_FILE;
    for (int i = 0; i < pak->numFiles && status == UNZ_OK; i++) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(uf, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
            break;
        }
        // The unzip library does not terminate a name that fills the buffer, so a longer name is
        // cut to 2047 characters.
        name[sizeof(name) - 1] = '\0';
        // Empty members and folder records do not affect the pack's checksum. LittleLong fixes the
        // byte order so that hosts of either kind compute the same value.
        if (info.uncompressed_size > 0) {
            crcs.push_back(static_cast<unsigned int>(LittleLong(static_cast<int>(info.crc))));
        }
        fileInPack_s& member = pak->members[i];
        // Taken from the name as stored, before it is lower-cased below. HashFileName folds case
        // and backslashes itself, so the chain is the same one a lookup with the folded name
        // selects.
        const int hash = HashFileName(name);
        member.name = name;
        for (int c = 0; c < member.name.Length(); c++) {
            // The cast matters where char is signed, since a byte such as 0xE4 would otherwise be
            // a negative index. A zero entry in the table means the character is left as it is;
            // writing the zero would put a terminator inside the name.
            unsigned char lower = koStr::lowerCaseCharacter[static_cast<unsigned char>(member.name[c])];
            if (lower != 0) {
                member.name[c] = static_cast<char>(lower);
            }
            if (member.name[c] == '\\') {
                member.name[c] = '/';
            }
        }
        unsigned long position = 0;
        // Remembered so that ReadFileFromZip can go straight to the entry without stepping through
        // the directory again.
        unzGetCurrentFileInfoPosition(uf, &position);
        member.position = position;
        // Added at the head of the chain, so for a repeated name the entry that comes later in the
        // archive hides the earlier one.
        member.next = pak->hashChains[hash];
        pak->hashChains[hash] = &member;
        status = unzGoToNextFile(uf);
    }
    IndexPackNames(pak);
    // The presence of this member alone makes the pack an addon. If it cannot be read or parsed,
    // addonInfo stays null, which FollowAddonDependencies treats as having no dependencies.
    fileInPack_s* addon = FindMember(*this, pak, "addon.conf");
    if (addon != nullptr) {
        pak->isAddon = true;
    }
    koFile_InZip* file = addon != nullptr ? ReadFileFromZip(pak, addon, "addon.conf") : nullptr;
    if (file != nullptr) {
        const int len = file->Length();
        if (len > 0) {
            // The extra byte holds a terminator, which is then put after what was really read. A
            // short read leaves shorter text, and a failed one leaves an empty string.
            std::vector<char> text(static_cast<size_t>(len) + 1, '\0');
            const int got = file->Read(text.data(), len);
            text[got > 0 ? static_cast<size_t>(got) : 0] = '\0';
            pak->addonInfo = ParseAddonDef(text.data(), got > 0 ? got : 0);
        }
        delete file;
    }

    // Four bytes for each CRC, so three members with data make 12 bytes to hash. Names and
    // compression play no part: archives with the same contents in the same order get the same
    // checksum, and another order gives other input.
    pak->checksum = static_cast<int>(MD4_BlockChecksum(crcs.data(), static_cast<int>(4 * crcs.size())));
    return pak;
}

// The result belongs to the caller, who deletes it. The pack's shared handle is set to the member
// first and passed to OpenMember at the end, so nothing in between may move it.
koFile_InZip* koFileSystemLocal::ReadFileFromZip(pack_t* pak, fileInPack_s* pakFile,
                                                 const char* relativePath) {
    koFile_InZip* file = new koFile_InZip();
    file->name = relativePath;
    file->fullPath = pak->fileName;
    file->fullPath += "/";
    file->fullPath += relativePath;
    file->centralDirPosition = pakFile->position;

    // Mends a fault: sizes from the archive were trusted for allocations; one
    // that no member could have, or one beyond what its readers need, is
    // refused before anything is allocated for the data.
    unzFile handle = pak->handle;
    unzSetCurrentFileInfoPosition(handle, static_cast<unsigned long>(pakFile->position));
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK) {
        // Method 0 means the data is stored without compression, so its two sizes have to be
        // equal. For compressed data, 100 bytes may claim up to 100 * 1032 + 64 = 103264. The
        // INT_MAX test protects the cast to the int fileSize below.
        const bool stored = info.compression_method == 0;
        const bool impossible =
            info.uncompressed_size >= static_cast<uint64_t>(INT_MAX) ||
            (stored && info.uncompressed_size != info.compressed_size) ||
            (!stored && info.uncompressed_size > info.compressed_size * MAX_DEFLATE_RATIO + 64);
        if (impossible) {
            common->Warning("pk4 member %s has an impossible size, not used", file->fullPath.c_str());
            delete file;
            return nullptr;
        }
        // The limit follows the extension of the path asked for. This is a separate test from the
        // one above because a size can be possible for the archive and still be more than a reader
        // of that kind of file should load.
        if (info.uncompressed_size > MemberSizeLimit(relativePath)) {
            common->Warning("pk4 member %s is too large (%llu), not used", file->fullPath.c_str(),
                            static_cast<unsigned long long>(info.uncompressed_size));
            delete file;
            return nullptr;
        }
        file->fileSize = static_cast<int>(info.uncompressed_size);
    }
    // The member reads through a handle of its own on the pack, so members
    // read side by side disturb neither each other nor the pack's.
    unzPackSource source;
    source.fd = pak->archiveFd;
    source.length = pak->archiveLength;
    file->zipHandle = unzReOpen(source);
    // Failing to get a handle is fatal, while a member that will not open merely gives null, which
    // the callers here treat as a file they cannot read.
    if (file->zipHandle == nullptr) {
        delete file;
        common->FatalError("Couldn't reopen %s", pak->fileName.c_str());
    }
    if (!file->OpenMember(handle)) {
        delete file;
        return nullptr;
    }
    return file;
}

// Takes the length by seeking to the end, so the file must be seekable, and reads all of it into
// memory. The file stays open for the caller, with its position at the end. An empty file is valid
// and gives the checksum of zero bytes; the extra byte keeps the buffer from being empty.
int koFileSystemLocal::GetFileChecksum(koFile* file) {
    file->Seek(0, FS_SEEK_END);
    const int len = file->Tell();
    file->Seek(0, FS_SEEK_SET);
    std::vector<char> buf(static_cast<size_t>(len > 0 ? len : 0) + 1);
    if (file->Read(buf.data(), len) != len) {
        common->FatalError("Short read in koFileSystemLocal::GetFileChecksum()\n");
    }
    return static_cast<int>(MD4_BlockChecksum(buf.data(), len));
}

// path is relative to fs_savepath. Returns the pack's checksum, or 0 when the path is refused or
// the pack cannot be loaded. The pack goes to the end of the search path, so files found in
// earlier entries keep priority over its own.
int koFileSystemLocal::AddZipFile(const char* path) {
    pack_t* pak = nullptr;
    // Mends a fault: a path that was absolute or climbed out with ".." loaded a
    // pack from outside the save path.
    if (IsSafeRelativePath(path)) {
        koStr fullpath = fs_savepath.GetString();
        fullpath.AppendPath(path);
        pak = LoadZipFile(fullpath.c_str());
    }
    if (pak == nullptr) {
        common->Warning("AddZipFile %s failed\n", path ? path : "(null)");
        return 0;
    }
    // Makes SetPureServerChecksums ask for a restart when a server names this pack.
    pak->isNew = true;
    pak->inSaveArea = true;
    searchEntry_t* entry = new searchEntry_t;
    entry->pack = pak;
    entry->folder = nullptr;
    entry->next = nullptr;
    // Following the address of each link, rather than the entries, means that an empty search path
    // needs no case of its own.
    searchEntry_t** link = &searchPaths;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = entry;
    common->Printf("Appended pk4 %s with checksum 0x%x\n", pak->fileName.c_str(), pak->checksum);
    return pak->checksum;
}

// ---- pure lists ----------------------------------------------------------------------

packPureStatus_t koFileSystemLocal::GetPackStatus(pack_t* pak) {
    // Worked out once for each pack. The scan below reads just the names, which do not change
    // after loading.
    if (pak->pureStatus != PURE_UNKNOWN) {
        return static_cast<packPureStatus_t>(pak->pureStatus);
    }
    koStr baseName;
    PackBaseName(pak->fileName, baseName);
    if (FS_OfficialPackAlwaysPure(baseName.c_str())) {
        pak->pureStatus = PURE_ALWAYS;
        return PURE_ALWAYS;
    }
    // Counts excluded members until the first one that matters for purity, where the scan stops.
    // With two ".gui" files and one ".mtr" the count ends at 2 or less, never at 3, so the pack is
    // not taken for PURE_NEVER.
    int excluded = 0;
    bool counting = true;
    for (int i = 0; i < FILE_HASH_SIZE && counting; i++) {
        for (fileInPack_s* m = pak->hashChains[i]; m != nullptr; m = m->next) {
            if (!IsExcludedFromPure(m->name)) {
                common->DPrintf("pak '%s' candidate for pure: '%s'\n", pak->fileName.c_str(),
                                m->name.c_str());
                counting = false;
                break;
            }
            excluded++;
        }
    }
    // Tested before the name, so a pack called "pak..." that holds nothing but excluded members is
    // still PURE_NEVER. An empty pack is too, since 0 equals 0.
    if (excluded == pak->numFiles) {
        pak->pureStatus = PURE_NEVER;
    } else if (koStr::Icmpn(baseName.c_str(), "pak", 3) == 0) {
        pak->pureStatus = PURE_ALWAYS;
    } else {
        pak->pureStatus = PURE_NEUTRAL;
    }
    return static_cast<packPureStatus_t>(pak->pureStatus);
}

// Decides from the text of the path alone and is case-sensitive: "savegames/a.tga" passes,
// "textures/a.tga" and "X.CFG" do not. Prefixes need not end at a folder, so "maps/game" also
// covers "maps/game2/a.tga".
bool koFileSystemLocal::FileAllowedFromDir(const char* path) {
    const int l = static_cast<int>(strlen(path));
    auto endsWith = [&](const char* suffix) {
        const int n = static_cast<int>(strlen(suffix));
        return l >= n && strcmp(path + l - n, suffix) == 0;
    };
    auto beginsWith = [&](const char* prefix) { return strncmp(path, prefix, strlen(prefix)) == 0; };
    // For the last two kinds the path must be longer than the suffix: ".dylib" alone has 6
    // characters and fails, while ".cfg" alone passes.
    if (endsWith(".cfg") || endsWith(".dat") || endsWith(".dll") || endsWith(".so") ||
        (l > 6 && endsWith(".dylib")) || (l > 10 && endsWith(".scriptcfg"))) {
        return true;
    }
    if (beginsWith("savegames") && (endsWith(".tga") || endsWith(".txt") || endsWith(".save"))) {
        return true;
    }
    if (beginsWith("screenshots") && endsWith(".tga")) {
        return true;
    }
    if (beginsWith("maps/game") && endsWith(".tga")) {
        return true;
    }
    if (beginsWith("guis/assets/splash/addon") && endsWith(".tga")) {
        return true;
    }
    return false;
}

// Compares pointers, not checksums, so a second copy of the same archive elsewhere on the search
// path does not count as listed.
bool koFileSystemLocal::IsInServerPaks(const pack_t* pak) const {
    for (int i = 0; i < serverPaks.Num(); i++) {
        if (serverPaks[i] == pak) {
            return true;
        }
    }
    return false;
}

// The callers pass their own list with the current index as count, which asks whether the checksum
// appeared earlier. For the list 7, 9, 7 the entry at index 2 is found among the first two and
// skipped.
bool koFileSystemLocal::ChecksumListed(const int* list, int count, int checksum) const {
    for (int i = 0; i < count; i++) {
        if (list[i] == checksum) {
            return true;
        }
    }
    return false;
}

// Rebuilds the list in search-path order, which the position checks in SetPureServerChecksums rely
// on. A PURE_ALWAYS pack is listed whether used or not, a PURE_NEUTRAL one only once it is
// referenced, and a PURE_NEVER one not at all.
void koFileSystemLocal::UpdatePureServerChecksums() {
    serverPaks.Clear();
    for (searchEntry_t* sp = searchPaths; sp != nullptr; sp = sp->next) {
        if (sp->pack == nullptr) {
            continue;
        }
        const packPureStatus_t status = GetPackStatus(sp->pack);
        if (status == PURE_NEVER || (status == PURE_NEUTRAL && !sp->pack->referenced)) {
            continue;
        }
        serverPaks.Append(sp->pack);
        // Reaching the limit is already an error, because the checksum arrays need their last slot
        // for the ending zero. The longest list allowed is MAX_PURE_PAKS - 1.
        if (serverPaks.Num() >= MAX_PURE_PAKS) {
            common->FatalError("MAX_PURE_PAKS ( %d ) exceeded\n", MAX_PURE_PAKS);
        }
    }
    if (fs_debug.GetBool()) {
        koStr checks;
        for (int i = 0; i < serverPaks.Num(); i++) {
            checks += va("%x ", serverPaks[i]->checksum);
        }
        common->Printf("set pure list - %d paks ( %s)\n", serverPaks.Num(), checks.c_str());
    }
}

// Writes the checksums in list order and then a zero, so three packs fill four ints and the array
// needs room for MAX_PURE_PAKS. A negative OS asks for the pack of the game code in use; a number
// beyond the table gives 0.
void koFileSystemLocal::GetPureServerChecksums(int checksums[], int OS, int* gamePakChecksum) {
    int i = 0;
    for (; i < serverPaks.Num() && i < MAX_PURE_PAKS - 1; i++) {
        checksums[i] = serverPaks[i]->checksum;
    }
    checksums[i] = 0;
    if (gamePakChecksum != nullptr) {
        // Mends a fault: the operating-system number comes from a client's
        // packet and indexed the table unchecked.
        if (OS >= 0) {
            *gamePakChecksum = OS < MAX_GAME_OS ? gamePakForOS[OS] : 0;
        } else {
            *gamePakChecksum = gameCodePackChecksum;
        }
    }
}

// With the list empty, FileIsInPAK no longer leaves out any pack, and the next non-empty server
// list makes SetPureServerChecksums build it afresh.
void koFileSystemLocal::ClearPureChecksums() {
    common->DPrintf("Cleared pure server lock\n");
    serverPaks.Clear();
}

// Walks the server's list beside the local one, with i as the local position that has to match
// next. The reply tells the caller to go on, to restart, to fetch what is missing, or that there
// is no game code. The local list may gain packs even when the reply is not PURE_OK.
pureListReply_t koFileSystemLocal::SetPureServerChecksums(const int pureChecksums[], int gamePakChecksum,
                                                          int missingChecksums[],
                                                          int* missingGamePakChecksum) {
    char dllName[256];
    sys->DLL_GetFileName("game", dllName, sizeof(dllName));
    dllName[sizeof(dllName) - 1] = '\0';
    // Cleared before anything can return, so the caller can read both results whatever the reply
    // is.
    missingChecksums[0] = 0;
    *missingGamePakChecksum = 0;

    // A list that begins with its ending zero names no packs, so the server is not pure and the
    // local restriction is dropped.
    if (pureChecksums[0] == 0) {
        ClearPureChecksums();
        return PURE_OK;
    }
    // Built only when empty, so packs put in front by an earlier call still count in this
    // comparison.
    if (serverPaks.Num() == 0) {
        UpdatePureServerChecksums();
    }

    const bool debug = fs_debug.GetBool();
    int i = 0;
    int numMissing = 0;
    bool success = true;
    // Packs may be added only ahead of the first local match. With local A, B and server X, A, B,
    // X is inserted at 0, then A and B match at 1 and 2, and the lists agree. With server A, X, B,
    // A matches first, so X can no longer go in and a restart is needed.
    bool canPrepend = true;
    // Mends a fault: a server's list was read past the array it travels in,
    // and a checksum it named twice was put into the pure list (or asked for)
    // twice; the list is read no further than the array and a repeat is skipped.
    for (int k = 0; k < MAX_PURE_PAKS - 1 && pureChecksums[k] != 0; k++) {
        const int checksum = pureChecksums[k];
        if (ChecksumListed(pureChecksums, k, checksum)) {
            continue;
        }
        if (i < serverPaks.Num() && serverPaks[i]->checksum == checksum) {
            canPrepend = false;
            i++;
            continue;
        }
        // Looks through the addon list as well, so an addon that is present but not searched leads
        // to a restart and is not reported as missing.
        pack_t* pak = GetPackForChecksum(checksum, true);
        if (pak == nullptr) {
            // The zero is written after each addition, so the list is ended properly wherever the
            // loop stops. The loop goes on after a miss so that the caller learns of all missing
            // packs at once.
            missingChecksums[numMissing++] = checksum;
            missingChecksums[numMissing] = 0;
            success = false;
            if (debug) {
                common->Printf("checksum not found - 0x%x\n", checksum);
            }
            continue;
        }
        // An addon that is not searched is off the search path, so its files cannot be reached
        // until a restart puts it there.
        if (pak->isAddon && !pak->addonSearched) {
            success = false;
            if (debug) {
                common->Printf("pak %s checksumed 0x%x is on addon list. Restart required.\n",
                               pak->fileName.c_str(), pak->checksum);
            }
        }
        if (pak->isNew) {
            success = false;
            if (debug) {
                common->Printf("pak %s checksumed 0x%x is a newly downloaded file. Restart required.\n",
                               pak->fileName.c_str(), pak->checksum);
            }
        }
        // Mends a fault: inserting without a bound let a server's list grow the
        // pure list past what the checksum arrays that report it can hold.
        if (canPrepend && serverPaks.Num() < MAX_PURE_PAKS - 1) {
            if (i < serverPaks.Num()) {
                serverPaks.Insert(pak, i);
            } else {
                serverPaks.Append(pak);
            }
            if (debug) {
                common->Printf("prepend pak %s checksumed 0x%x at index %d\n", pak->fileName.c_str(),
                               pak->checksum, i);
            }
            i++;
        } else {
            success = false;
            if (debug) {
                const int found = serverPaks.FindIndex(pak);
                if (found >= 0) {
                    common->Printf(
                        "pak %s checksumed 0x%x is in the pure list at wrong index. Current index is %d, "
                        "found at "
                        "%d\n",
                        pak->fileName.c_str(), pak->checksum, i, found);
                } else {
                    common->Printf(
                        "pak %s checksumed 0x%x can't be added to pure list because of search order\n",
                        pak->fileName.c_str(), pak->checksum);
                }
            }
        }
    }
    // Local packs beyond the server's last one are too many: with local A, B and server A, i stops
    // at 1 and B forces a restart.
    if (i < serverPaks.Num()) {
        success = false;
        if (debug) {
            for (int j = i; j < serverPaks.Num(); j++) {
                common->Printf("pak %s checksumed 0x%x is an extra reference at the end of local pure list\n",
                               serverPaks[j]->fileName.c_str(), serverPaks[j]->checksum);
            }
        }
    }

    // The game code is judged before the media packs, so this reply is given even when some are
    // missing; missingChecksums has been filled in by then.
    if (gamePakChecksum == 0) {
        return PURE_NODLL;
    }
    if (gamePakChecksum != gameCodePackChecksum) {
        // Addons are not searched here: the game code pack has to be on the search path already.
        pack_t* pak = GetPackForChecksum(gamePakChecksum, false);
        if (pak == nullptr) {
            if (debug) {
                common->Printf("missing the game code pak ( 0x%x )\n", gamePakChecksum);
            }
            *missingGamePakChecksum = gamePakChecksum;
            return PURE_MISSING;
        }
        // Missing media is reported before the new game code pack is adopted, so
        // gameCodePackChecksum does not change until the other packs are present.
        if (numMissing > 0) {
            return PURE_MISSING;
        }
        if (debug) {
            common->Printf("server's game code pak candidate is '%s' ( 0x%x )\n", pak->fileName.c_str(),
                           pak->checksum);
        }
        // The pack must hold the game library under this platform's file name. Once its checksum
        // is recorded, a later call with the same value passes the comparison above and goes on to
        // judge the packs.
        if (FindMember(*this, pak, dllName) != nullptr) {
            gameCodePackChecksum = gamePakChecksum;
            return PURE_RESTART;
        }
        common->Warning(
            "media is misconfigured. server claims pak '%s' ( 0x%x ) has media for us, but '%s' is not "
            "found\n",
            pak->fileName.c_str(), pak->checksum, dllName);
        return PURE_NODLL;
    }
    if (numMissing > 0) {
        return PURE_MISSING;
    }
    // Even when all packs match, files already loaded from a folder are outside the pure list, so
    // a restart is asked for.
    if (loadedFileFromDir) {
        if (debug) {
            common->Printf("SetPureServerChecksums: there are files loaded from dir\n");
        }
        return PURE_RESTART;
    }
    return success ? PURE_OK : PURE_RESTART;
}

// Stores the order that ApplyPureRestartOrder will carry out. Each pack must already be loaded, on
// the search path or the addon list, because an unknown checksum is fatal; packs reported missing
// have to be fetched and added first.
void koFileSystemLocal::SetRestartChecksums(const int pureChecksums[], int gamePakChecksum) {
    restartChecksums.Clear();
    // Mends a fault: a checksum named twice could never be met twice by the
    // restart order, so the restart ended in a fatal error.
    for (int k = 0; k < MAX_PURE_PAKS - 1 && pureChecksums[k] != 0; k++) {
        const int checksum = pureChecksums[k];
        if (ChecksumListed(pureChecksums, k, checksum)) {
            continue;
        }
        pack_t* pak = GetPackForChecksum(checksum, true);
        if (pak == nullptr) {
            common->FatalError("SetRestartChecksums failed: no pak for checksum 0x%x\n", checksum);
        }
        // Scheduled as well, so that ApplyAddonsAtStartup keeps the addon on the search path, the
        // only place where the restart order looks for it.
        if (pak->isAddon && addonChecksums.FindIndex(checksum) < 0) {
            addonChecksums.Append(checksum);
        }
        restartChecksums.Append(checksum);
    }
    restartGamePakChecksum = gamePakChecksum;
}

// Reorders the search path until the packs in restartChecksums stand in that order, moving each
// one met too early to the end. With path B, A, C and list A, B, B moves back to give A, C, B;
// then A and B are taken in turn, and C stays where it is. Each pack taken is appended to
// serverPaks and its checksum removed, so an empty list means success.
void koFileSystemLocal::ApplyPureRestartOrder() {
    const bool debug = fs_debug.GetBool();
    auto printLists = [&]() {
        if (!debug) {
            return;
        }
        koStr paks;
        for (int i = 0; i < serverPaks.Num(); i++) {
            paks += va("%p ", static_cast<void*>(serverPaks[i]));
        }
        common->Printf("%d pure paks - %s \n", serverPaks.Num(), paks.c_str());
        koStr left;
        for (int i = 0; i < restartChecksums.Num(); i++) {
            left += va("%x ", restartChecksums[i]);
        }
        common->Printf("%d paks left - %s\n", restartChecksums.Num(), left.c_str());
    };

    // Counted to limit the moves below: 3 entries and 2 checksums allow 3 * (2 + 1) = 9.
    int entries = 0;
    for (searchEntry_t* sp = searchPaths; sp != nullptr; sp = sp->next) {
        entries++;
    }
    // Mends a fault: when the order could not be met, packs moved to the end
    // chased each other for ever (a hang at start-up).
    const int maxMoves = entries * (restartChecksums.Num() + 1);
    int moves = 0;
    int index = 0;

    searchEntry_t** link = &searchPaths;
    while (*link != nullptr && restartChecksums.Num() > 0) {
        searchEntry_t* entry = *link;
        const int found = entry->pack != nullptr ? restartChecksums.FindIndex(entry->pack->checksum) : -1;
        if (found < 0) {
            link = &entry->next;
            index++;
            continue;
        }
        if (found == 0) {
            serverPaks.Append(entry->pack);
            restartChecksums.RemoveIndex(0);
            link = &entry->next;
            index++;
            continue;
        }
        // The last entry cannot move further back, so being out of turn there means that the order
        // cannot be met.
        if (entry->next == nullptr || ++moves > maxMoves) {
            if (debug) {
                common->Printf("found pure checksum %x at index %d, but the end of search path is reached\n",
                               entry->pack->checksum, index);
            }
            break;
        }
        *link = entry->next;
        // The entry was unlinked just above, so link already leads to the one after it and must
        // not advance. That entry exists, since being last was ruled out, which gives the search
        // for the tail a valid start.
        searchEntry_t* tail = *link;
        while (tail->next != nullptr) {
            tail = tail->next;
        }
        tail->next = entry;
        entry->next = nullptr;
    }
    // Anything left was either not on the search path or not reachable in order. Going on would
    // mean running with a list that differs from the server's.
    if (restartChecksums.Num() > 0) {
        printLists();
        common->FatalError("Failed to restart with pure mode restrictions for server connect");
    }
}

bool koFileSystemLocal::FileIsInPAK(const char* relativePath) {
    CheckInitialized();
    if (relativePath == nullptr) {
        common->FatalError("koFileSystemLocal::FileIsInPAK: NULL 'relativePath' parameter passed\n");
    }
    // Members are stored without a leading separator, so one is dropped before the path is hashed.
    if (relativePath[0] == '/' || relativePath[0] == '\\') {
        relativePath++;
    }
    if (strstr(relativePath, "..") != nullptr || strstr(relativePath, "::") != nullptr) {
        return false;
    }
    const int hash = HashFileName(relativePath);
    for (searchEntry_t* sp = searchPaths; sp != nullptr; sp = sp->next) {
        pack_t* pak = sp->pack;
        if (pak == nullptr || pak->hashChains[hash] == nullptr) {
            continue;
        }
        // While a pure list is in force, a pack outside it is passed over unless it is PURE_NEVER,
        // since such a pack holds nothing that counts for purity.
        if (serverPaks.Num() > 0 && GetPackStatus(pak) != PURE_NEVER && !IsInServerPaks(pak)) {
            continue;
        }
        for (fileInPack_s* m = pak->hashChains[hash]; m != nullptr; m = m->next) {
            if (!FilenameCompare(m->name.c_str(), relativePath)) {
                return true;
            }
        }
    }
    return false;
}

// Returns the first pack with the checksum, with the search path ahead of the addon list. Entries
// on the search path may be folders, whose pack is null; the addon list holds packs alone, so it
// needs no such test.
pack_t* koFileSystemLocal::GetPackForChecksum(int checksum, bool searchAddons) {
    for (searchEntry_t* sp = searchPaths; sp != nullptr; sp = sp->next) {
        if (sp->pack != nullptr && sp->pack->checksum == checksum) {
            return sp->pack;
        }
    }
    if (searchAddons) {
        for (searchEntry_t* sp = addonPaks; sp != nullptr; sp = sp->next) {
            if (sp->pack->checksum == checksum) {
                return sp->pack;
            }
        }
    }
    return nullptr;
}

// Reads each member with a matching name whole and hashes it until one agrees, which is costly for
// large files. A member that differs or cannot be read does not end the search, as a later pack
// may hold the right copy. Neither the pure list nor the addon list is consulted.
pack_t* koFileSystemLocal::FindPakForFileChecksum(const char* relativePath, int findChecksum,
                                                  bool bReference) {
    const bool debug = fs_debug.GetBool();
    const int hash = HashFileName(relativePath);
    for (searchEntry_t* sp = searchPaths; sp != nullptr; sp = sp->next) {
        pack_t* pak = sp->pack;
        if (pak == nullptr) {
            continue;
        }
        for (fileInPack_s* m = pak->hashChains[hash]; m != nullptr; m = m->next) {
            if (FilenameCompare(m->name.c_str(), relativePath)) {
                continue;
            }
            koFile_InZip* file = ReadFileFromZip(pak, m, relativePath);
            if (file == nullptr) {
                continue;
            }
            const int checksum = GetFileChecksum(file);
            delete file;
            if (checksum == findChecksum) {
                if (debug) {
                    common->Printf("found '%s' with checksum 0x%x in pak '%s'\n", relativePath, findChecksum,
                                   pak->fileName.c_str());
                }
                // Marks a PURE_NEUTRAL pack as used, so that the next UpdatePureServerChecksums
                // includes it.
                if (bReference) {
                    pak->referenced = true;
                }
                return pak;
            }
            if (debug) {
                common->Printf("'%s' in pak '%s' has != checksum %x\n", relativePath, pak->fileName.c_str(),
                               checksum);
            }
        }
    }
    if (debug) {
        common->Printf("no pak file found for '%s' checksumed %x\n", relativePath, findChecksum);
    }
    return nullptr;
}

// Returns the pack's length and writes its path relative to a root folder, or returns 0 with path
// empty. Addons that are not being searched are not offered, as only the search path is looked
// through.
int koFileSystemLocal::ValidateDownloadPakForChecksum(int checksum, char path[1024], bool isGamePak) {
    path[0] = '\0';
    pack_t* pak = GetPackForChecksum(checksum, false);
    if (pak == nullptr) {
        return 0;
    }
    koStr baseName;
    PackBaseName(pak->fileName, baseName);
    if (koStr::Cmpn(baseName.c_str(), "pak", 3) == 0) {
        common->DPrintf("%s is not a donwloadable pak\n", pak->fileName.c_str());
        return 0;
    }
    // gameCodeStatus is filled in by UpdateGamePakChecksums. Before that has run it is 0, and the
    // pack counts as having no game code.
    if (isGamePak != (pak->gameCodeStatus == 1)) {
        common->DPrintf("%s binary flag mismatch\n", pak->fileName.c_str());
        return 0;
    }
    koCVar* const roots[] = {&fs_cdpath, &fs_basepath, &fs_savepath};
    for (koCVar* root : roots) {
        const char* value = root->GetString();
        const int len = static_cast<int>(strlen(value));
        // Mends a fault: a root as long as the pack's name made the rest start past its end.
        if (len == 0 || pak->fileName.Length() <= len) {
            continue;
        }
        if (koStr::Icmpn(pak->fileName.c_str(), value, len) == 0) {
            // The extra 1 skips the separator after the root: "/games/tw/base/x.pk4" with root
            // "/games/tw", 9 characters long, gives "base/x.pk4".
            koStr::Copynz(path, pak->fileName.c_str() + len + 1, 1024);
            return pak->length;
        }
    }
    common->Warning("koFileSystem::ValidateDownloadPak: failed to extract relative path for %s",
                    pak->fileName.c_str());
    return 0;
}

// ---- addon and game-code descriptions ---------------------------------------------------

addonInfo_t* koFileSystemLocal::ParseAddonDef(const char* buf, int len) {
    // Dependencies are written as a row of quoted strings, so joining of neighbouring strings is
    // switched off; otherwise several checksums would be read as one token.
    koLexer src(LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES |
                LEXOPT_MULTICHAR_LITERALS | LEXOPT_BACKSLASH_CONCAT);
    src.LoadMemory(buf, len, "<addon.conf>");
    koToken token;
    koToken token2;
    if (!src.SkipUntilString("addonDef")) {
        src.Warning("ParseAddonDef: no addonDef");
        return nullptr;
    }
    if (!src.ReadToken(&token)) {
        src.Warning("Expected {");
        return nullptr;
    }
    addonInfo_t* info = new addonInfo_t;
    // Frees the info together with the dictionaries already in its list. A dictionary still being
    // filled is not in the list yet, so the failing branches below delete it themselves first.
    auto fail = [&]() -> addonInfo_t* {
        info->mapDecls.DeleteContents(true);
        delete info;
        return nullptr;
    };
    while (true) {
        if (!src.ReadToken(&token)) {
            return fail();
        }
        if (token == "}") {
            break;
        }
        if (token.type != TOKEN_STRING) {
            src.Warning("Expected quoted string, but found '%s'", token.c_str());
            return fail();
        }
        unsigned int checksum = 0;
        // Accepts both spellings: "0x1f" and "1f" give 31. Read as unsigned, because a checksum
        // may use all 32 bits, then cast so that it compares equal to pack_t::checksum.
        if (sscanf(token.c_str(), "0x%x", &checksum) != 1 && sscanf(token.c_str(), "%x", &checksum) != 1) {
            src.Warning("Could not parse checksum '%s'", token.c_str());
            return fail();
        }
        info->depends.Append(static_cast<int>(checksum));
    }
    // Any number of map blocks may follow, including none, so a pack can state its dependencies
    // alone.
    while (src.SkipUntilString("mapDef")) {
        if (!src.ReadToken(&token)) {
            src.Warning("Expected map path");
            return fail();
        }
        koDict* dict = new koDict;
        dict->Set("path", token.c_str());
        koDictFiller filler(*dict);
        if (!src.ReadToken(&token)) {
            src.Warning("Expected {");
            delete dict;
            return fail();
        }
        while (src.ReadToken(&token)) {
            if (token == "}") {
                break;
            }
            if (token.type != TOKEN_STRING) {
                src.Warning("Expected quoted string, but found '%s'", token.c_str());
                delete dict;
                return fail();
            }
            if (!src.ReadToken(&token2)) {
                src.Warning("Unexpected end of file");
                delete dict;
                return fail();
            }
            // A repeated key brings a warning and the parse goes on, while a malformed block
            // discards the whole description.
            if (filler.Set(token.c_str(), token2.c_str())) {
                src.Warning("'%s' already defined", token.c_str());
            }
        }
        info->mapDecls.Append(dict);
    }
    return info;
}

// Marks what the pack depends on, directly or through other packs, as searched. The caller marks
// pak itself first. An unknown dependency is reported and passed over, and the pack is still used.
void koFileSystemLocal::FollowAddonDependencies(pack_t* pak) {
    if (pak->addonInfo == nullptr || pak->addonInfo->depends.Num() == 0) {
        return;
    }
    for (int i = 0; i < pak->addonInfo->depends.Num(); i++) {
        const int dep = pak->addonInfo->depends[i];
        pack_t* depPak = GetPackForChecksum(dep, true);
        if (depPak == nullptr) {
            common->Printf("Addon pk4 %s 0x%x depends on unknown pak 0x%x\n", pak->fileName.c_str(),
                           pak->checksum, dep);
            continue;
        }
        if (!depPak->addonSearched) {
            // Marking the pack carries out its pending request as well, so the checksum is taken
            // off the schedule.
            const int index = addonChecksums.FindIndex(dep);
            if (index >= 0) {
                addonChecksums.RemoveIndex(index);
            }
            // Set before the recursive call, which is what ends circular dependencies: if A needs
            // B and B needs A, the second visit finds A already marked and stops.
            depPak->addonSearched = true;
            common->Printf("Addon pk4 %s 0x%x depends on pak %s 0x%x, will be searched\n",
                           pak->fileName.c_str(), pak->checksum, depPak->fileName.c_str(), depPak->checksum);
            FollowAddonDependencies(depPak);
        }
    }
}

// Asking twice has no further effect. The request is acted on when ApplyAddonsAtStartup next runs.
void koFileSystemLocal::ScheduleAddon(int checksum) {
    if (addonChecksums.FindIndex(checksum) < 0) {
        addonChecksums.Append(checksum);
    }
}

// Works in two passes: the first marks the addons to be searched, and the second moves the others
// to the addon list. They cannot be merged, because a scheduled addon may depend on one that
// stands earlier on the path and would already have been moved away.
void koFileSystemLocal::ApplyAddonsAtStartup() {
    for (searchEntry_t* sp = searchPaths; sp != nullptr; sp = sp->next) {
        pack_t* pak = sp->pack;
        if (pak == nullptr || !pak->isAddon) {
            continue;
        }
        if (fs_searchAddons.GetBool()) {
            pak->addonSearched = true;
            continue;
        }
        const int index = addonChecksums.FindIndex(pak->checksum);
        if (index >= 0) {
            pak->addonSearched = true;
            addonChecksums.RemoveIndex(index);
            FollowAddonDependencies(pak);
        }
    }
    searchEntry_t** link = &searchPaths;
    while (*link != nullptr) {
        searchEntry_t* entry = *link;
        pack_t* pak = entry->pack;
        if (pak == nullptr || !pak->isAddon) {
            link = &entry->next;
            continue;
        }
        if (pak->addonSearched) {
            common->Printf("Addon pk4 %s with checksum 0x%x is on the search list\n", pak->fileName.c_str(),
                           pak->checksum);
            link = &entry->next;
        } else {
            *link = entry->next;
            // Put at the front, so the addon list ends up in the reverse of search order. link
            // stays as it is because it already leads to the next entry.
            entry->next = addonPaks;
            addonPaks = entry;
            common->Printf("Addon pk4 %s with checksum 0x%x is on addon list\n", pak->fileName.c_str(),
                           pak->checksum);
        }
    }
}

// Rebuilds the table of game code packs from the "binary.conf" members, whose numeric tokens are
// operating-system numbers: "0 2" claims entries 0 and 2. Returns whether the pack for this system
// may be used, either because it matches the code in use or because net_serverAllowServerMod is
// set.
bool koFileSystemLocal::UpdateGamePakChecksums() {
    for (int i = 0; i < MAX_GAME_OS; i++) {
        gamePakForOS[i] = 0;
    }
    for (searchEntry_t* sp = searchPaths; sp != nullptr; sp = sp->next) {
        pack_t* pak = sp->pack;
        if (pak == nullptr) {
            continue;
        }
        pak->gameCodeStatus = 2;
        fileInPack_s* conf = FindMember(*this, pak, "binary.conf");
        if (conf == nullptr) {
            continue;
        }
        // Set as soon as the member is found, so the pack counts as game code even when the member
        // cannot be read.
        pak->gameCodeStatus = 1;
        koFile_InZip* file = ReadFileFromZip(pak, conf, "binary.conf");
        if (file == nullptr) {
            continue;
        }
        const int len = file->Length();
        std::vector<char> text(static_cast<size_t>(len > 0 ? len : 0) + 1, '\0');
        const int got = len > 0 ? file->Read(text.data(), len) : 0;
        koLexer src(0);
        src.LoadMemory(text.data(), got > 0 ? got : 0, file->GetFullPath());
        koToken token;
        while (src.ReadToken(&token)) {
            if (!token.IsNumeric()) {
                continue;
            }
            const int os = atoi(token.c_str());
            if (os < 0 || os >= MAX_GAME_OS) {
                continue;
            }
            // The first pack on the search path that names a system keeps it; later ones do not
            // replace it.
            if (gamePakForOS[os] == 0) {
                gamePakForOS[os] = pak->checksum;
                if (fs_debug.GetBool()) {
                    common->Printf("Adding game pak checksum for OS %d: %s 0x%x\n", os, file->GetFullPath(),
                                   pak->checksum);
                }
            }
        }
        // Kept until after the loop, since its full path is used in the messages printed there.
        delete file;
    }
    if (gamePakForOS[GAME_OS_THIS] != 0) {
        if (cvarSystem->GetCVarBool("net_serverAllowServerMod")) {
            return true;
        }
        if (gamePakForOS[GAME_OS_THIS] == gameCodePackChecksum) {
            return true;
        }
        common->Warning("The current game code doesn't match pak files (net_serverAllowServerMod is off)");
        return false;
    }
    common->Warning("No game code pak reference found for the local OS");
    return false;
}

// Sets one bit for each system that has a game code pack: entries 0 and 2 give 1 + 4 = 5. With
// none the result is -1, in which all bits are set, rather than 0, which would exclude every
// system.
int koFileSystemLocal::GetOSMask() {
    int mask = 0;
    for (int i = 0; i < MAX_GAME_OS; i++) {
        if (gamePakForOS[i] != 0) {
            mask |= 1 << i;
        }
    }
    return mask != 0 ? mask : -1;
}
