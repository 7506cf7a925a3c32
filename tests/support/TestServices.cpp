#include "support/TestServices.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/CVarSystemLocal.h"
#include "framework/FileList.h"

namespace {

// Formats in two passes: the first only measures, the second writes. For "%d%%" with 50, n is 3,
// the string gets 4 bytes to hold the terminator, and the resize drops it again. A formatting
// failure gives an empty string.
std::string FormatV(const char* fmt, va_list arg) {
    va_list copy;
    // A va_list can't be walked twice, so the measuring pass uses a copy and leaves arg for the
    // real one.
    va_copy(copy, arg);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) {
        return std::string();
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&out[0], out.size(), fmt, arg);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Lower(const char* s) {
    std::string out(s ? s : "");
    for (char& c : out) {
        // tolower is undefined for negative values other than EOF, hence the cast through unsigned
        // char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

// ---- common ---------------------------------------------------------------

void koTestCommon::Clear() {
    printed.clear();
    warnings.clear();
    errors.clear();
    fatals.clear();
}

void koTestCommon::Printf(const char* fmt, ...) {
    va_list arg;
    va_start(arg, fmt);
    VPrintf(fmt, arg);
    va_end(arg);
}

void koTestCommon::VPrintf(const char* fmt, va_list arg) {
    printed += FormatV(fmt, arg);
}

void koTestCommon::DPrintf(const char* fmt, ...) {
    if (!developer) {
        return;
    }
    va_list arg;
    va_start(arg, fmt);
    VPrintf(fmt, arg);
    va_end(arg);
}

// The bare text goes to warnings and the decorated line to printed, so "x" is listed as "x" but
// printed as "^3WARNING: ^1x". Unlike DWarning, this doesn't depend on developer.
void koTestCommon::Warning(const char* fmt, ...) {
    va_list arg;
    va_start(arg, fmt);
    std::string text = FormatV(fmt, arg);
    va_end(arg);
    warnings.push_back(text);
    printed += "^3WARNING: ^1" + text + "\n";
}

void koTestCommon::DWarning(const char* fmt, ...) {
    if (!developer) {
        return;
    }
    va_list arg;
    va_start(arg, fmt);
    std::string text = FormatV(fmt, arg);
    va_end(arg);
    printed += "^3WARNING: " + text + "\n";
}

void koTestCommon::Error(const char* fmt, ...) {
    va_list arg;
    va_start(arg, fmt);
    std::string text = FormatV(fmt, arg);
    va_end(arg);
    // Recorded before the throw, so a test can still read the text after catching the exception.
    errors.push_back(text);
    throw koException(text.c_str());
}

void koTestCommon::FatalError(const char* fmt, ...) {
    va_list arg;
    va_start(arg, fmt);
    std::string text = FormatV(fmt, arg);
    va_end(arg);
    fatals.push_back(text);
    throw koTestFatalError(text);
}

// ---- cvars ----------------------------------------------------------------

// The library follows its cvars as it does under the real cvar system.
void koTestCVarSystem::SetCVarString(const char* name, const char* value, int) {
    // Stored before the library is told, because GetCVarInteger on the next line reads the new
    // value back from the map. A null value is stored as empty text, which reads as 0.
    values[Lower(name)] = value ? value : "";
    Com_UpdateLibSetting(name, GetCVarInteger(name));
}

void koTestCVarSystem::SetCVarBool(const char* name, const bool value, int flags) {
    SetCVarString(name, value ? "1" : "0", flags);
}

void koTestCVarSystem::SetCVarInteger(const char* name, const int value, int flags) {
    SetCVarString(name, std::to_string(value).c_str(), flags);
}

void koTestCVarSystem::SetCVarFloat(const char* name, const float value, int flags) {
    char text[64];
    // Six decimals are kept, so 0.5 is stored as "0.500000" and GetCVarString returns exactly
    // that.
    snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    SetCVarString(name, text, flags);
}

// The pointer refers to the text held in the map, so a later set of the same cvar can invalidate
// it.
const char* koTestCVarSystem::GetCVarString(const char* name) const {
    auto it = values.find(Lower(name));
    return it == values.end() ? "" : it->second.c_str();
}

bool koTestCVarSystem::GetCVarBool(const char* name) const {
    return GetCVarInteger(name) != 0;
}

int koTestCVarSystem::GetCVarInteger(const char* name) const {
    auto it = values.find(Lower(name));
    // Parsed as a float and then cut toward zero: "1.9" gives 1 and "0.5" gives 0, which
    // GetCVarBool then reports as false. Text that isn't a number gives 0.
    return it == values.end() ? 0 : static_cast<int>(std::strtof(it->second.c_str(), nullptr));
}

float koTestCVarSystem::GetCVarFloat(const char* name) const {
    auto it = values.find(Lower(name));
    return it == values.end() ? 0.0f : std::strtof(it->second.c_str(), nullptr);
}

// ---- sys ------------------------------------------------------------------

void koTestSys::DebugPrintf(const char* fmt, ...) {
    va_list arg;
    va_start(arg, fmt);
    DebugVPrintf(fmt, arg);
    va_end(arg);
}

void koTestSys::DebugVPrintf(const char* fmt, va_list arg) {
    debugPrinted += FormatV(fmt, arg);
}

void koTestSys::DLL_GetFileName(const char* baseName, char* dllName, int maxLength) {
    // "game" becomes "game.so". maxLength counts the terminator, and a longer name is cut to fit.
    snprintf(dllName, static_cast<size_t>(maxLength), "%s.so", baseName);
}

// ---- files ----------------------------------------------------------------

koTestFile::koTestFile(const std::string& fileName, const std::string& contents, bool canWrite)
    : name(fileName), data(contents), writable(canWrite) {}

// Returns how many bytes were copied, which may be fewer than asked: with 10 bytes of data and pos
// at 8, a read of 5 returns 2. At the end it returns 0.
int koTestFile::Read(void* buffer, int len) {
    if (len <= 0) {
        return 0;
    }
    int left = static_cast<int>(data.size()) - pos;
    int n = std::min(len, left);
    if (n <= 0) {
        return 0;
    }
    memcpy(buffer, data.data() + pos, static_cast<size_t>(n));
    pos += n;
    return n;
}

int koTestFile::Write(const void* buffer, int len) {
    if (!writable || len <= 0) {
        return 0;
    }
    const char* bytes = static_cast<const char*>(buffer);
    if (pos > static_cast<int>(data.size())) {
        pos = static_cast<int>(data.size());
    }
    // Overwrites what lies under the write and grows the data for the rest. With "abcdef", pos 4
    // and len 5, two bytes are replaced, three are added, and the size becomes 9.
    data.replace(static_cast<size_t>(pos), std::min(static_cast<size_t>(len), data.size() - pos), bytes,
                 static_cast<size_t>(len));
    pos += len;
    return len;
}

// Returns 0 on success. A target outside the data moves pos to the nearer end and returns -1; an
// unknown origin returns -1 and leaves pos alone. With 10 bytes, an offset of 3 from the end lands
// on 7.
int koTestFile::Seek(long offset, fsOrigin_t origin) {
    long target;
    switch (origin) {
        case FS_SEEK_SET:
            target = offset;
            break;
        case FS_SEEK_CUR:
            target = pos + offset;
            break;
        case FS_SEEK_END:
            target = static_cast<long>(data.size()) - offset;
            break;
        default:
            return -1;
    }
    if (target < 0) {
        pos = 0;
        return -1;
    }
    if (target > static_cast<long>(data.size())) {
        pos = static_cast<int>(data.size());
        return -1;
    }
    pos = static_cast<int>(target);
    return 0;
}

// The map comes first, so an entry there hides a disk file of the same path. Disk files, and
// entries without a set timestamp, report 0. On failure contents and stamp are left untouched.
bool koTestFileSystem::Lookup(const std::string& path, std::string& contents, int64_t& stamp) const {
    auto it = files.find(path);
    if (it != files.end()) {
        contents = it->second;
        auto ts = timestamps.find(path);
        stamp = ts == timestamps.end() ? 0 : ts->second;
        return true;
    }
    if (!diskRoot.empty()) {
        std::ifstream in(diskRoot + "/" + path, std::ios::binary);
        if (in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            contents = ss.str();
            stamp = 0;
            return true;
        }
    }
    return false;
}

const char* koTestFileSystem::OSPathToRelativePath(const char* OSPath) {
    std::string path(OSPath ? OSPath : "");
    size_t at = path.find("/base/");
    // Skips the 6 characters of the first "/base/", so "/x/base/maps/a.map" gives "maps/a.map"; a
    // path without it gives an empty string. The result lives in a member and lasts until the next
    // call.
    osPathBuffer = at == std::string::npos ? std::string() : path.substr(at + 6);
    return osPathBuffer.c_str();
}

int koTestFileSystem::ReadFile(const char* relativePath, void** buffer, int64_t* timestamp) {
    // Recorded before the lookup, so failed requests show up in opened too.
    opened.push_back(relativePath);
    std::string contents;
    int64_t stamp = 0;
    if (!Lookup(relativePath, contents, stamp)) {
        if (buffer)
            *buffer = nullptr;
        return -1;
    }
    if (timestamp)
        *timestamp = stamp;
    if (buffer) {
        // One extra zero byte lets callers treat the contents as a C string; the returned length
        // leaves it out. The block comes from malloc because FreeFile releases it with free.
        char* copy = static_cast<char*>(malloc(contents.size() + 1));
        memcpy(copy, contents.data(), contents.size());
        copy[contents.size()] = '\0';
        *buffer = copy;
    }
    return static_cast<int>(contents.size());
}

void koTestFileSystem::FreeFile(void* buffer) {
    free(buffer);
}

int koTestFileSystem::WriteFile(const char* relativePath, const void* buffer, int size,
                                const char* basePath) {
    writeBases[relativePath] = basePath != nullptr ? basePath : "";
    files[relativePath] = std::string(static_cast<const char*>(buffer), static_cast<size_t>(size));
    return size;
}

koFileList* koTestFileSystem::ListFiles(const char* relativePath, const char* extension, bool,
                                        bool fullRelativePath, const char*) {
    koFileList* list = new koFileList();
    list->basePath = relativePath;
    const std::string folder = std::string(relativePath) + "/";
    const std::string ext = extension != nullptr ? extension : "";
    for (const auto& f : files) {
        const std::string& path = f.first;
        // Keeps paths that start with the folder, have no further slash and end in the extension.
        // For "maps" and ".map", "maps/a.map" passes and "maps/old/a.map" doesn't. The size test
        // must precede the last compare, whose start position would otherwise wrap below zero. An
        // empty extension matches everything.
        if (path.compare(0, folder.size(), folder) != 0 ||
            path.find('/', folder.size()) != std::string::npos || path.size() < ext.size() ||
            path.compare(path.size() - ext.size(), ext.size(), ext) != 0) {
            continue;
        }
        list->list.Append(koStr(fullRelativePath ? path.c_str() : path.c_str() + folder.size()));
    }
    return list;
}

void koTestFileSystem::FreeFileList(koFileList* fileList) {
    delete fileList;
}

koFile* koTestFileSystem::OpenFileRead(const char* relativePath, bool, const char*) {
    opened.push_back(relativePath);
    std::string contents;
    int64_t stamp = 0;
    if (!Lookup(relativePath, contents, stamp)) {
        return nullptr;
    }
    // The file gets its own copy of the bytes, so later changes to the map don't reach a file
    // already open.
    koTestFile* f = new koTestFile(relativePath, contents, false);
    f->timestamp = stamp;
    const auto full = fullPaths.find(relativePath);
    if (full != fullPaths.end()) {
        f->fullPath = full->second;
    }
    return f;
}

koFile* koTestFileSystem::OpenFileWrite(const char* relativePath, const char*) {
    // A plain text prefix match: "saves" also covers "saves2/a". An empty prefix turns the check
    // off.
    if (!readOnlyFolder.empty() &&
        std::string(relativePath).compare(0, readOnlyFolder.size(), readOnlyFolder) == 0) {
        return nullptr;
    }
    koTestFile* f = new koTestFile(relativePath, "", true);
    // Map entries keep their address while others are added, so sink stays valid as long as this
    // entry isn't erased before CloseFile. Clearing it makes the file exist, empty, from the
    // moment it is opened.
    f->sink = &files[relativePath];
    f->sink->clear();
    return f;
}

bool koTestFileSystem::RenameFile(const char* fromRelative, const char* toRelative, const char*) {
    auto found = files.find(fromRelative);
    if (found == files.end()) {
        return false;
    }
    std::string bytes = std::move(found->second);
    files.erase(found);
    files[toRelative] = std::move(bytes);
    return true;
}

koFile* koTestFileSystem::OpenFileAppend(const char* relativePath, bool, const char*) {
    std::string& target = files[relativePath];
    koTestFile* f = new koTestFile(relativePath, target, true);
    // Starts at the end of the existing bytes; a path not yet in the map starts out empty.
    f->pos = static_cast<int>(target.size());
    f->sink = &target;
    return f;
}

koFile* koTestFileSystem::OpenFileByMode(const char* relativePath, fsMode_t mode) {
    switch (mode) {
        case FS_MODE_READ:
            return OpenFileRead(relativePath, true, nullptr);
        case FS_MODE_WRITE:
            return OpenFileWrite(relativePath, "fs_savepath");
        case FS_MODE_APPEND:
            return OpenFileAppend(relativePath, true, "fs_basepath");
    }
    return nullptr;
}

// Takes ownership and deletes the file. Files without a sink, such as those opened for reading or
// temporary ones, leave nothing behind.
void koTestFileSystem::CloseFile(koFile* f) {
    koTestFile* file = dynamic_cast<koTestFile*>(f);
    if (file != nullptr && file->sink != nullptr) {
        *file->sink = file->data;
    }
    delete f;
}

findFileResult_t koTestFileSystem::FindFile(const char* path, bool) {
    std::string contents;
    int64_t stamp;
    return Lookup(path, contents, stamp) ? FIND_FILE_PRESENT : FIND_FILE_ABSENT;
}

// True means the names differ, as with a nonzero strcmp result.
bool koTestFileSystem::FilenameCompare(const char* s1, const char* s2) const {
    return Lower(s1) != Lower(s2);
}

// ---- installation ---------------------------------------------------------

namespace {

const char* TestCVarText(const char* name) {
    return koLib::cvarSystem != nullptr ? koLib::cvarSystem->GetCVarString(name) : "<unknown>";
}

}  // namespace

koTestServices::koTestServices()
    : savedCommon(::common),
      savedCVars(::cvarSystem),
      savedSys(::sys),
      savedFiles(::fileSystem),
      savedSettings(koLib::settings) {
    ::common = koLib::common = &common;
    ::cvarSystem = koLib::cvarSystem = &cvars;
    ::sys = koLib::sys = &sys;
    ::fileSystem = koLib::fileSystem = &files;
    // Starts from default settings so nothing set earlier carries over. The cvarText hook has to
    // be set after this, since the assignment replaces the whole struct.
    koLib::settings = koLibSettings();
    koLib::settings.cvarText = TestCVarText;
}

// Nested instances must be destroyed in reverse order of creation, since each one restores the
// pointers it found.
koTestServices::~koTestServices() {
    ::common = koLib::common = savedCommon;
    ::cvarSystem = koLib::cvarSystem = savedCVars;
    ::sys = koLib::sys = savedSys;
    ::fileSystem = koLib::fileSystem = savedFiles;
    koLib::settings = savedSettings;
}
