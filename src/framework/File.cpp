/*
 * Carries the engine's file input and output: the base class reduces its typed, string and
 * formatted calls to the virtual Read and Write, and the derived classes supply those over memory,
 * a stdio stream, a bit message or a pack member. A new storage kind therefore needs little more
 * than its own Read, Write and Seek. Disk and pack objects start with a null handle and are filled
 * in through their public fields; a pack member also needs OpenMember before its first read. Pack
 * data runs forward only under a running CRC, so position, CRC and stream must move together.
 */
#include "framework/File.h"

#include <sys/stat.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Common.h"
#include "framework/FileSystem.h"
#include "framework/Unzip.h"
#include "library/BitMsg.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/Str.h"

// Typed values are stored little-endian; this engine only runs on
// little-endian hosts, so the bytes move as they are in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stored formats are little-endian");

namespace {

constexpr int FORMAT_BUFFER_SIZE = 4096;
constexpr int FORMAT_MAX_CHARS = 4094;

// vsnprintf returns the length the whole text would need, not what it stored, so the result is
// capped before a caller uses it as a byte count: a text of 5,000 characters gives 4,094, with the
// terminator moved to that index. The buffer must hold FORMAT_BUFFER_SIZE bytes, as its size is
// not passed in.
int FormatBounded(char* buffer, const char* fmt, va_list arg) {
    int n = vsnprintf(buffer, FORMAT_BUFFER_SIZE, fmt, arg);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    if (n > FORMAT_MAX_CHARS) {
        n = FORMAT_MAX_CHARS;
        buffer[n] = '\0';
    }
    return n;
}

}  // namespace

const char* koFile::GetName() {
    return "";
}
const char* koFile::GetFullPath() {
    return "";
}

int koFile::Read(void*, int) {
    koLib::common->FatalError("koFile::Read: cannot read from koFile");
    return 0;
}

int koFile::Write(const void*, int) {
    koLib::common->FatalError("koFile::Write: cannot write to koFile");
    return 0;
}

int koFile::Length() {
    return 0;
}
int64_t koFile::Timestamp() {
    return 0;
}
int koFile::Tell() {
    return 0;
}
void koFile::ForceFlush() {}
void koFile::Flush() {}
// A class that does not override this, such as koFile_BitMsg, cannot seek, and its Rewind has no
// effect.
int koFile::Seek(long, fsOrigin_t) {
    return -1;
}
// Goes through the virtual Seek, so a derived class gets a working rewind from its own Seek. The
// result is dropped.
void koFile::Rewind() {
    Seek(0, FS_SEEK_SET);
}

// The cap on length applies before line ends are widened, so the bytes written can outnumber the
// characters formatted: "a\nb" is 3 characters but writes 4 bytes, and the result counts the 4.
int koFile::Printf(const char* fmt, ...) {
    char buffer[FORMAT_BUFFER_SIZE];
    va_list arg;
    va_start(arg, fmt);
    int n = FormatBounded(buffer, fmt, arg);
    va_end(arg);
    // Text written this way gets CR LF line ends.
    std::string text;
    // The 16 spare bytes let a text with a few line ends grow without a second allocation.
    text.reserve(static_cast<size_t>(n) + 16);
    for (int i = 0; i < n; i++) {
        if (buffer[i] == '\n') {
            text += "\r\n";
        } else {
            text += buffer[i];
        }
    }
    return Write(text.data(), static_cast<int>(text.size()));
}

// Unlike Printf, this leaves line ends alone, so the two are not interchangeable for the same
// text.
int koFile::VPrintf(const char* fmt, va_list arg) {
    char buffer[FORMAT_BUFFER_SIZE];
    int n = FormatBounded(buffer, fmt, arg);
    return Write(buffer, n);
}

int koFile::WriteFloatString(const char* fmt, ...) {
    char buffer[FORMAT_BUFFER_SIZE];
    va_list arg;
    va_start(arg, fmt);
    int n = FS_WriteFloatString(buffer, sizeof(buffer), fmt, arg);
    va_end(arg);
    return Write(buffer, n);
}

// This and the plain typed reads below fill the value in place and check nothing. After a short
// read the bytes that did not arrive keep their old contents, so a caller that cares must compare
// the result with the size of the type.
int koFile::ReadInt(int& value) {
    return Read(&value, sizeof(value));
}
int koFile::ReadUnsignedInt(unsigned int& value) {
    return Read(&value, sizeof(value));
}
int koFile::ReadShort(short& value) {
    return Read(&value, sizeof(value));
}
int koFile::ReadUnsignedShort(unsigned short& value) {
    return Read(&value, sizeof(value));
}
int koFile::ReadChar(char& value) {
    return Read(&value, sizeof(value));
}
int koFile::ReadUnsignedChar(unsigned char& value) {
    return Read(&value, sizeof(value));
}
int koFile::ReadFloat(float& value) {
    return Read(&value, sizeof(value));
}

int koFile::ReadBool(bool& value) {
    // The byte goes through a local because a bool may not hold a stored value such as 7. Starting
    // at 0 makes a failed read come out as false.
    unsigned char c = 0;
    int result = ReadUnsignedChar(c);
    value = c != 0;
    return result;
}

int koFile::ReadString(koStr& string) {
    // Starting at 0 turns a length that cannot be read into an empty string. A negative length
    // returns before the string is touched.
    int len = 0;
    ReadInt(len);
    if (len < 0) {
        return 0;
    }
    // Mends a fault: a stored length was trusted for the allocation, so a
    // corrupt length made a huge one; the text is gathered chunk by chunk and
    // holds only the bytes that actually arrive.
    constexpr int CHUNK = 65536;
    std::vector<char> bytes;
    int got = 0;
    int last = 0;
    while (got < len) {
        // A stated length of 100,000 asks for 65,536 bytes and then 34,464. If the file holds only
        // 70,000, the second read gives 4,464, which is less than wanted, and the loop ends with
        // got at 70,000.
        int want = len - got < CHUNK ? len - got : CHUNK;
        bytes.resize(static_cast<size_t>(got + want));
        last = Read(bytes.data() + got, want);
        if (last > 0) {
            got += last;
        }
        if (last < want) {
            break;
        }
    }
    // Filling with spaces first gives the string its final length, so the copy below has room to
    // land in.
    string.Fill(' ', got);
    if (got > 0) {
        memcpy(&string[0], bytes.data(), static_cast<size_t>(got));
    }
    // When text was expected but none came, the last read's own result is passed on, so a negative
    // error from a damaged pack member is not mistaken for an empty string.
    return got > 0 || len == 0 ? got : last;
}

// The vector and matrix calls move raw memory, so those classes must keep their floats packed
// together from the first byte. A virtual method or a leading field added to one of them would
// break the stored format.
int koFile::ReadVec2(koVec2& vec) {
    return Read(&vec, 2 * sizeof(float));
}
int koFile::ReadVec3(koVec3& vec) {
    return Read(&vec, 3 * sizeof(float));
}
int koFile::ReadVec4(koVec4& vec) {
    return Read(&vec, 4 * sizeof(float));
}
int koFile::ReadVec5(koVec5& vec) {
    return Read(&vec, 5 * sizeof(float));
}
int koFile::ReadVec6(koVec6& vec) {
    return Read(&vec, 6 * sizeof(float));
}
int koFile::ReadMat3(koMat3& mat) {
    return Read(&mat, 9 * sizeof(float));
}

int koFile::WriteInt(const int value) {
    return Write(&value, sizeof(value));
}
int koFile::WriteUnsignedInt(const unsigned int value) {
    return Write(&value, sizeof(value));
}
int koFile::WriteShort(const short value) {
    return Write(&value, sizeof(value));
}
int koFile::WriteUnsignedShort(unsigned short value) {
    return Write(&value, sizeof(value));
}
int koFile::WriteChar(const char value) {
    return Write(&value, sizeof(value));
}
int koFile::WriteUnsignedChar(const unsigned char value) {
    return Write(&value, sizeof(value));
}
int koFile::WriteFloat(const float value) {
    return Write(&value, sizeof(value));
}
int koFile::WriteBool(const bool value) {
    return WriteUnsignedChar(value ? 1 : 0);
}

// The result leaves out the 4 length bytes: "abc" puts 7 bytes in the file and returns 3. The text
// must not be null, and it ends at its first zero byte.
int koFile::WriteString(const char* string) {
    int len = static_cast<int>(strlen(string));
    WriteInt(len);
    return Write(string, len);
}

int koFile::WriteVec2(const koVec2& vec) {
    return Write(&vec, 2 * sizeof(float));
}
int koFile::WriteVec3(const koVec3& vec) {
    return Write(&vec, 3 * sizeof(float));
}
int koFile::WriteVec4(const koVec4& vec) {
    return Write(&vec, 4 * sizeof(float));
}
int koFile::WriteVec5(const koVec5& vec) {
    return Write(&vec, 5 * sizeof(float));
}
int koFile::WriteVec6(const koVec6& vec) {
    return Write(&vec, 6 * sizeof(float));
}
int koFile::WriteMat3(const koMat3& mat) {
    return Write(&mat, 9 * sizeof(float));
}

// ---- memory files ------------------------------------------------------------

namespace {
constexpr int MEMORY_FILE_GRANULARITY = 16384;
}

// maxSize and allocated together record who owns the buffer. maxSize at 0 lets the file grow, and
// a block counts as its own once allocated is above 0 as well.
koFile_Memory::koFile_Memory()
    : name("*unknown*"),
      mode(FS_WRITE),
      maxSize(0),
      length(0),
      allocated(0),
      granularity(MEMORY_FILE_GRANULARITY),
      buffer(nullptr),
      cursor(nullptr) {}

koFile_Memory::koFile_Memory(const char* fileName) : koFile_Memory() {
    name = fileName;
}

// A nonzero maxSize marks the buffer as the caller's: it is neither grown nor freed. length stays
// 0, so what the buffer already holds does not count as file data, and a buffer of 100 bytes takes
// 99 of data because of the closing zero.
koFile_Memory::koFile_Memory(const char* fileName, char* data, int size) : koFile_Memory() {
    name = fileName;
    maxSize = size;
    allocated = size;
    buffer = cursor = data;
}

// allocated stays 0, which keeps the destructor from freeing the caller's bytes. Dropping const is
// harmless only while mode lacks FS_WRITE, since Write refuses on that bit. The data must outlive
// the file.
koFile_Memory::koFile_Memory(const char* fileName, const char* data, int size) : koFile_Memory() {
    name = fileName;
    mode = FS_READ;
    length = size;
    buffer = cursor = const_cast<char*>(data);
}

koFile_Memory::~koFile_Memory() {
    // Clear uses the same ownership test; a change to one has to be made in both.
    if (buffer != nullptr && allocated > 0 && maxSize == 0) {
        Mem_Free(buffer);
    }
}

// The bytes are borrowed, not copied, so they must stay valid for as long as the file reads them.
void koFile_Memory::SetData(const char* data, int size) {
    mode = FS_READ;
    maxSize = 0;
    length = size;
    allocated = 0;
    granularity = MEMORY_FILE_GRANULARITY;
    buffer = cursor = const_cast<char*>(data);
}

int koFile_Memory::Read(void* dest, int len) {
    if (!(mode & FS_READ)) {
        koLib::common->FatalError("koFile_Memory::Read: %s not opened in read mode", name.c_str());
        return 0;
    }
    // Reads are clipped to the data's end rather than to the allocated size, so the closing zero
    // and the unused room are never handed out.
    int left = static_cast<int>(buffer + length - cursor);
    if (len > left) {
        len = left;
    }
    if (len <= 0) {
        return 0;
    }
    memcpy(dest, cursor, static_cast<size_t>(len));
    cursor += len;
    return len;
}

int koFile_Memory::Write(const void* data, int len) {
    if (!(mode & FS_WRITE)) {
        koLib::common->FatalError("koFile_Memory::Write: %s not opened in write mode", name.c_str());
        return 0;
    }
    // Mends a fault: a negative length was copied as a huge one.
    if (len < 0) {
        return 0;
    }
    // The cursor is kept as an offset because growth moves the buffer and would leave the old
    // pointer dangling.
    int offset = static_cast<int>(cursor - buffer);
    // One byte past the data is always kept free for a terminating zero.
    int64_t need = static_cast<int64_t>(offset) + len + 1 - allocated;
    if (need > 0) {
        if (maxSize != 0) {
            koLib::common->Error("koFile_Memory::Write: exceeded maximum size %d", maxSize);
            return 0;
        }
        // Growth goes in whole granules and always by at least one. With 16,384 allocated and the
        // cursor at 16,380, writing 10 bytes gives a need of 7, so one granule is added and
        // allocated becomes 32,768.
        int64_t extra = static_cast<int64_t>(granularity) * (need / granularity + 1);
        // Mends a fault: growth past 2 GiB overflowed the signed sizes.
        if (allocated + extra > 0x7fffffff) {
            koLib::common->Error("koFile_Memory::Write: exceeded maximum size %d", 0x7fffffff);
            return 0;
        }
        char* newPtr = static_cast<char*>(Mem_Alloc(static_cast<int>(allocated + extra)));
        if (allocated > 0) {
            memcpy(newPtr, buffer, static_cast<size_t>(allocated));
        }
        if (buffer != nullptr && allocated > 0) {
            Mem_Free(buffer);
        }
        buffer = newPtr;
        cursor = buffer + offset;
        allocated += static_cast<int>(extra);
    }
    if (len > 0) {
        memcpy(cursor, data, static_cast<size_t>(len));
    }
    cursor += len;
    // Writing over existing data moves the end only when the cursor passes it.
    int end = static_cast<int>(cursor - buffer);
    if (end > length) {
        length = end;
    }
    // The zero goes at length, not at the cursor, so overwriting bytes in the middle does not cut
    // off what follows. It is not counted in length.
    buffer[length] = '\0';
    return len;
}

int koFile_Memory::Seek(long offset, fsOrigin_t origin) {
    // Positions are worked out as numbers: a far offset must clamp, not form
    // a pointer outside the buffer.
    long target;
    switch (origin) {
        case FS_SEEK_CUR:
            target = static_cast<long>(cursor - buffer);
            break;
        case FS_SEEK_END:
            target = length;
            // Memory files count back from the end, so the offset is negated and one addition
            // serves every origin: length 100 with offset 10 gives 90. LONG_MIN has no positive
            // counterpart, and negating it would overflow.
            offset = offset == LONG_MIN ? LONG_MAX : -offset;
            break;
        case FS_SEEK_SET:
            target = 0;
            break;
        default:
            koLib::common->FatalError("koFile_Memory::Seek: bad origin for %s\n", name.c_str());
            return -1;
    }
    // An overflowed sum is replaced by a value just outside the range on the side it was heading
    // for, so the checks below clamp it like any other far target.
    if (__builtin_add_overflow(target, offset, &target)) {
        target = offset < 0 ? -1 : static_cast<long>(length) + 1;
    }
    // A seek that fails still moves the cursor, to the nearer end of the data, so -1 does not mean
    // the old position was kept.
    if (target < 0) {
        cursor = buffer;
        return -1;
    }
    if (target > length) {
        cursor = buffer + length;
        return -1;
    }
    cursor = buffer + target;
    return 0;
}

// Only the mode and the position change. The buffer keeps its owner, so a block the file grew
// itself is still freed by the destructor.
void koFile_Memory::MakeReadOnly() {
    mode = FS_READ;
    Rewind();
}

// Keeping the memory lets the next writes reuse the block from its start. With freeMemory set, a
// borrowed buffer is let go of but not freed. The mode is left alone, so a file made read-only
// still refuses writes afterwards.
void koFile_Memory::Clear(bool freeMemory) {
    length = 0;
    granularity = MEMORY_FILE_GRANULARITY;
    if (freeMemory) {
        if (buffer != nullptr && allocated > 0 && maxSize == 0) {
            Mem_Free(buffer);
        }
        allocated = 0;
        buffer = cursor = nullptr;
    } else {
        cursor = buffer;
    }
}

// ---- disk files ----------------------------------------------------------------

namespace {
constexpr int DISK_CHUNK = 65536;
}

// With mode at 0 both Read and Write are fatal, so whoever opens the file must set the mode along
// with the handle.
koFile_Permanent::koFile_Permanent()
    : name("invalid"), mode(0), fileSize(0), handle(nullptr), flushEveryWrite(false) {}

koFile_Permanent::~koFile_Permanent() {
    if (handle != nullptr) {
        fclose(handle);
    }
}

// Asking for 100,000 bytes of a 70,000-byte file reads 65,536 and then 4,464, meets two empty
// reads and returns 70,000. The allowance for an empty read is one per call and is not renewed by
// later progress.
int koFile_Permanent::Read(void* buffer, int len) {
    if (!(mode & FS_READ)) {
        koLib::common->FatalError("koFile_Permanent::Read: %s not opened in read mode", name.c_str());
        return 0;
    }
    if (handle == nullptr || len <= 0) {
        return 0;
    }
    byte* buf = static_cast<byte*>(buffer);
    int remaining = len;
    bool tried = false;
    while (remaining > 0) {
        int block = remaining > DISK_CHUNK ? DISK_CHUNK : remaining;
        int read = static_cast<int>(fread(buf, 1, static_cast<size_t>(block), handle));
        if (read == 0) {
            // One empty chunk is tolerated; the second ends the call.
            if (!tried) {
                tried = true;
                continue;
            }
            return len - remaining;
        }
        // Bytes are counted chunk by chunk, and only while a file system exists, so a file can
        // also be read without one.
        if (koLib::fileSystem) {
            koLib::fileSystem->AddToReadCount(read);
        }
        remaining -= read;
        buf += read;
    }
    return len;
}

int koFile_Permanent::Write(const void* buffer, int len) {
    if (!(mode & FS_WRITE)) {
        koLib::common->FatalError("koFile_Permanent::Write: %s not opened in write mode", name.c_str());
        return 0;
    }
    if (handle == nullptr) {
        return 0;
    }
    const byte* buf = static_cast<const byte*>(buffer);
    int remaining = len;
    bool tried = false;
    while (remaining > 0) {
        int written = static_cast<int>(fwrite(buf, 1, static_cast<size_t>(remaining), handle));
        if (written == 0) {
            if (!tried) {
                tried = true;
                continue;
            }
            koLib::common->Printf("koFile_Permanent::Write: 0 bytes written to %s\n", name.c_str());
            return 0;
        }
        remaining -= written;
        buf += written;
        fileSize += written;
    }
    // Without this the bytes may sit in the stream's buffer and be lost if the program dies before
    // the file is closed.
    if (flushEveryWrite) {
        fflush(handle);
    }
    return len;
}

bool koFile_Permanent::CloseStream() {
    // A second call reports false, because there is no stream left to vouch for.
    if (handle == nullptr) {
        return false;
    }
    // The stream's error flag stays set from the first write that failed,
    // including the flush of bytes an earlier Write only buffered.
    const bool written = fflush(handle) == 0 && ferror(handle) == 0;
    // The stream is closed even when the flush failed, because the handle would otherwise leak.
    // The two results are joined only afterwards.
    const bool closed = fclose(handle) == 0;
    // Clearing the handle keeps the destructor from closing the stream twice, and later reads then
    // give 0 and seeks -1.
    handle = nullptr;
    return written && closed;
}

int64_t koFile_Permanent::Timestamp() {
    struct stat st;
    // Asking through the open descriptor gives the time of the file actually held open, even if
    // its path has been renamed or replaced since.
    if (handle == nullptr || fstat(fileno(handle), &st) != 0) {
        return 0;
    }
    return static_cast<int64_t>(st.st_mtime);
}

int koFile_Permanent::Tell() {
    return handle ? static_cast<int>(ftell(handle)) : 0;
}

void koFile_Permanent::ForceFlush() {
    if (handle) {
        setvbuf(handle, nullptr, _IONBF, 0);
    }
}

void koFile_Permanent::Flush() {
    if (handle) {
        fflush(handle);
    }
}

int koFile_Permanent::Seek(long offset, fsOrigin_t origin) {
    int whence;
    // The engine's origin values are not those of stdio: FS_SEEK_CUR is 0, which stdio uses for
    // SEEK_SET. Passing the value straight through would seek from the wrong place.
    switch (origin) {
        case FS_SEEK_CUR:
            whence = SEEK_CUR;
            break;
        case FS_SEEK_END:
            whence = SEEK_END;
            break;
        case FS_SEEK_SET:
            whence = SEEK_SET;
            break;
        default:
            koLib::common->FatalError("koFile_Permanent::Seek: bad origin for %s\n", name.c_str());
            return -1;
    }
    return handle ? fseek(handle, offset, whence) : -1;
}

// ---- bit-message files ---------------------------------------------------------

koFile_BitMsg::koFile_BitMsg(koBitMsg& message) : name("*unknown*"), mode(FS_WRITE), msg(&message) {}

// The cast only lets both constructors share one pointer type. Because mode is FS_READ, Write
// stops before it reaches the constant message.
koFile_BitMsg::koFile_BitMsg(const koBitMsg& message)
    : name("*unknown*"), mode(FS_READ), msg(const_cast<koBitMsg*>(&message)) {}

int koFile_BitMsg::Read(void* buffer, int len) {
    if (!(mode & FS_READ)) {
        koLib::common->FatalError("koFile_BitMsg::Read: %s not opened in read mode", name.c_str());
        return 0;
    }
    return msg->ReadData(buffer, len);
}

int koFile_BitMsg::Write(const void* buffer, int len) {
    if (!(mode & FS_WRITE)) {
        koLib::common->FatalError("koFile_BitMsg::Write: %s not opened in write mode", name.c_str());
        return 0;
    }
    msg->WriteData(buffer, len);
    return len;
}

int koFile_BitMsg::Length() {
    return msg->GetCurSize();
}
int koFile_BitMsg::Tell() {
    return msg->GetCurSize();
}

// ---- pack members ----------------------------------------------------------------

namespace {
// This sizes a buffer on the stack of Seek, so raising it costs stack there.
constexpr int ZIP_SKIP_CHUNK = 32768;
constexpr int ZIP_READ_CHUNK = 65536;
}  // namespace

koFile_InZip::koFile_InZip()
    : name("invalid"),
      centralDirPosition(0),
      fileSize(0),
      zipHandle(nullptr),
      position(0),
      expectedCrc(0),
      crc(0),
      damaged(false),
      warned(false) {}

koFile_InZip::~koFile_InZip() {
    // The handle belongs to this object alone, so nothing else may close it.
    unzCloseMember(zipHandle);
}

// Returning the negative error code lets ReadMember mark, warn and fail in one statement. warned
// outlives a Restart, so a damaged member that is rewound and read again fails again without
// repeating the message.
int koFile_InZip::Refuse(const char* why) {
    damaged = true;
    if (!warned) {
        warned = true;
        koLib::common->Warning("pk4 member %s is damaged (%s), not used", fullPath.c_str(), why);
    }
    return UNZ_BADZIPFILE;
}

// zipHandle must be set beforehand, and packHandle must stand on the wanted entry, since both the
// CRC and the place of the data are taken from there. fileSize is not set here, although
// ReadMember relies on it.
bool koFile_InZip::OpenMember(void* packHandle) {
    unz_file_info64 info;
    if (zipHandle == nullptr || packHandle == nullptr ||
        unzGetCurrentFileInfo64(packHandle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        Refuse("its directory entry cannot be read");
        return false;
    }
    expectedCrc = info.crc;
    // Method 0 is plain stored data and Z_DEFLATED is what zlib can inflate. Any other method is
    // turned away here, before a byte is read.
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
        char why[64];
        snprintf(why, sizeof(why), "compression method %lu is not supported", info.compression_method);
        Refuse(why);
        return false;
    }
    if (unzPlaceMember(zipHandle, packHandle) != UNZ_OK) {
        Refuse("its local header cannot be read");
        return false;
    }
    position = 0;
    // Called with Z_NULL, crc32 gives the starting value for a running sum.
    crc = crc32(0L, Z_NULL, 0);
    return true;
}

// The CRC has to start over together with the position. Otherwise bytes read a second time would
// be summed twice, and a sound member would be refused at its end.
void koFile_InZip::Restart() {
    position = 0;
    damaged = false;
    crc = crc32(0L, Z_NULL, 0);
    unzRewindMember(zipHandle);
}

// Gives a positive count, 0 at the member's end or a negative error. Read and Seek both take their
// bytes from here, which keeps position and crc in step with the stream.
int koFile_InZip::ReadMember(void* buffer, int len) {
    if (damaged) {
        return UNZ_BADZIPFILE;
    }
    // A member gives no more than its length, and is checked when that is reached.
    if (len > fileSize - position) {
        len = fileSize - position;
    }
    if (len <= 0) {
        return 0;
    }
    const int got = unzReadMember(zipHandle, buffer, static_cast<unsigned>(len));
    if (got < 0) {
        switch (got) {
            case Z_BUF_ERROR:
                return Refuse("its deflated stream is cut short");
            case Z_DATA_ERROR:
                return Refuse("its deflated stream is damaged");
            default:
                return Refuse("its data cannot be read");
        }
    }
    // At least one byte was asked for and the length was not yet reached, so an empty result here
    // means missing data and not a normal end.
    if (got == 0) {
        return Refuse("its data ends before its length");
    }
    // Mends a fault: the library checks the CRC only when the member is
    // closed, after its bytes were handed out as good.
    crc = crc32(crc, static_cast<const Bytef*>(buffer), static_cast<uInt>(got));
    position += got;
    // Only the full length can be compared, so a member read in part is not verified. In a member
    // of 100,000 bytes read in two chunks, the second brings position to fileSize and triggers the
    // check; on a mismatch that chunk is reported as an error.
    if (position == fileSize && crc != expectedCrc) {
        return Refuse("its CRC does not match its data");
    }
    return got;
}

// Asks in chunks of at most 65,536 bytes until the request is filled or a chunk comes up short. A
// later call carries on from position.
int koFile_InZip::Read(void* buffer, int len) {
    if (zipHandle == nullptr || len <= 0) {
        return 0;
    }
    byte* buf = static_cast<byte*>(buffer);
    int total = 0;
    while (total < len) {
        int want = len - total > ZIP_READ_CHUNK ? ZIP_READ_CHUNK : len - total;
        int got = ReadMember(buf + total, want);
        // Reaching the end part way through returns what was gathered. Damage returns the error
        // instead, even when earlier chunks of the same call were fine, so the caller must not use
        // the buffer.
        if (got < 1) {
            // Mends a fault: what a damaged member gave before was handed out as good data.
            return total > 0 && !damaged ? total : got;
        }
        if (koLib::fileSystem) {
            koLib::fileSystem->AddToReadCount(got);
        }
        total += got;
        if (got < want) {
            break;
        }
    }
    return total;
}

int koFile_InZip::Write(const void*, int) {
    koLib::common->FatalError("koFile_InZip::Write: cannot write to the zipped file %s", name.c_str());
    return 0;
}

void koFile_InZip::ForceFlush() {
    koLib::common->FatalError("koFile_InZip::ForceFlush: cannot flush the zipped file %s", name.c_str());
}

void koFile_InZip::Flush() {
    koLib::common->FatalError("koFile_InZip::Flush: cannot flush the zipped file %s", name.c_str());
}

int koFile_InZip::Tell() {
    return position;
}

// The stream can only be read onward, so every seek becomes a number of bytes to read and throw
// away. target is that number, counted from the member's start after a restart, or from the
// present position for a forward FS_SEEK_CUR.
int koFile_InZip::Seek(long offset, fsOrigin_t origin) {
    if (zipHandle == nullptr) {
        return -1;
    }
    long target;
    bool restart = true;
    switch (origin) {
        case FS_SEEK_END:
            // A positive offset counts back from the end: a length of 1,000 and an offset of 100
            // restart the member and skip 900 bytes.
            target = fileSize - offset;
            break;
        case FS_SEEK_SET:
            target = offset;
            break;
        case FS_SEEK_CUR:
            if (offset >= 0) {
                target = offset;
                restart = false;
            } else {
                // The stream only runs forward: going back restarts the member.
                target = Tell() + offset;
            }
            break;
        default:
            koLib::common->FatalError("koFile_InZip::Seek: bad origin for %s\n", name.c_str());
            return -1;
    }
    // Seeking from the start or the end restarts even if the target lies ahead, and this also
    // clears an earlier damage mark. A target at or before the start ends here as a success at
    // position 0.
    if (restart) {
        Restart();
        if (target <= 0) {
            return 0;
        }
    }
    char skip[ZIP_SKIP_CHUNK];
    long done = 0;
    // Skipping 70,000 bytes takes two full chunks of 32,768 and leaves 4,464 for the read below.
    // The skipped bytes pass through ReadMember because the CRC must cover the whole member;
    // moving position alone would make the final check fail.
    while (target - done > ZIP_SKIP_CHUNK) {
        int got = ReadMember(skip, ZIP_SKIP_CHUNK);
        if (got < ZIP_SKIP_CHUNK) {
            return -1;
        }
        done += got;
    }
    int rest = static_cast<int>(target - done);
    if (rest > 0) {
        int got = ReadMember(skip, rest);
        if (got > 0) {
            done += got;
        }
    }
    // A target past the end fails but leaves the member at its end: with a length of 1,000 and a
    // target of 1,500, only 1,000 bytes arrive and the result is -1.
    return done == target ? 0 : -1;
}
